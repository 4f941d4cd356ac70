/*
 * Builds and checks PPP control packets. Builders prepend from the innermost part outwards:
 * options first, then the 4-byte code, identifier and length header. SendPPP finally prepends the
 * 2-byte protocol number and pushes the packet to the session. validate checks that the header's
 * length fits the received size and that, for configure codes 1 to 4, the options tile the body
 * exactly.
 */
#include <Calverin/Stack/PPP/PPPControlPacket.h>

#include <Calverin/BigEndian.h>
#include <Calverin/LogLimiter.h>
#include <Calverin/Logging/LogHelper.h>
#include <Calverin/Stack/Packet.h>
#include <Calverin/Stack/Session.h>

namespace Calverin {
namespace Stack {

namespace {

// Walks the type-length options after the 4-byte header; each must be at least 2 bytes long and
// end within the packet. Refusing lengths under 2 also keeps the walk from stalling on a zero
// length. Example: with length 14, options of 4 and 6 bytes end exactly at 14 and pass, but a lone
// trailing byte fails.
bool OptionsFit(const PPPControlDecoder& packet) {
  const std::size_t end = packet.length();
  std::size_t at = 4;
  while (at < end) {
    if (at + 2 > end) return false;
    const std::size_t length = packet.data[at + 1];
    if (length < 2 || at + length > end) return false;
    at += length;
  }
  return true;
}

}  // namespace

std::ostream& operator<<(std::ostream& os, LCPCode code) {
  switch (code) {
    case LCPCode::ConfigureRequest: return os << "ConfigureRequest";
    case LCPCode::ConfigureAck: return os << "ConfigureAck";
    case LCPCode::ConfigureNak: return os << "ConfigureNak";
    case LCPCode::ConfigureReject: return os << "ConfigureReject";
    case LCPCode::TerminateRequest: return os << "TerminateRequest";
    case LCPCode::TerminateAck: return os << "TerminateAck";
    case LCPCode::CodeReject: return os << "CodeReject";
    case LCPCode::ProtocolReject: return os << "ProtocolReject";
    case LCPCode::EchoRequest: return os << "EchoRequest";
    case LCPCode::EchoReply: return os << "EchoReply";
    case LCPCode::DiscardRequest: return os << "DiscardRequest";
  }
  return os << "LCPCode(" << static_cast<unsigned>(code) << ")";
}

bool PPPControlDecoder::validate(const char* name, LogLimiter& log, bool options) const {
  const bool ok = size >= 4 && length() >= 4 && length() <= size &&
                  (!options || code() < 1 || code() > 4 || OptionsFit(*this));
  if (!ok && Logging::Detail::IsAllowed(Logging::WARNING) && log.allow())
    FV_LOG(WARNING) << name << "Decoder validation failed.";
  return ok;
}

// Returns the first option of the type and ignores later ones; null if there is none.
const std::uint8_t* PPPControlDecoder::findOption(std::uint8_t type) const {
  const std::uint8_t* found = nullptr;
  forEachOption([&](const std::uint8_t* option) {
    if (!found && option[0] == type) found = option;
  });
  return found;
}

void PrependControlHeader(Packet& packet, std::uint8_t code, std::uint8_t id) {
  // The length counts everything already in the packet plus the header itself, so the body must be
  // complete before this is called.
  const std::size_t length = packet.size() + 4;
  std::uint8_t* header = packet.prepend(4);
  header[0] = code;
  header[1] = id;
  Write16(header + 2, static_cast<std::uint16_t>(length));
}

void PrependPPPProtocol(Packet& packet, PPPProtocolId protocol) {
  Write16(packet.prepend(2), static_cast<std::uint16_t>(protocol));
}

void PrependLCPHeaderOption_MRU(Packet& packet, std::uint16_t mru) {
  // An MRU of 1500 produces no option at all.
  if (mru == 1500) return;
  std::uint8_t* option = packet.prepend(4);
  option[0] = 1;
  option[1] = 4;
  Write16(option + 2, mru);
}

void PrependLCPHeaderOption_MagicNumber(Packet& packet, std::uint32_t magic) {
  std::uint8_t* option = packet.prepend(6);
  option[0] = 5;
  option[1] = 6;
  Write32(option + 2, magic);
}

void MakeLCPRequest(Packet& packet, std::uint8_t id, std::uint32_t magic, std::uint16_t mru) {
  // Prepending the magic number and then the MRU puts the MRU option first on the wire.
  PrependLCPHeaderOption_MagicNumber(packet, magic);
  PrependLCPHeaderOption_MRU(packet, mru);
  PrependControlHeader(packet, 1, id);
}

void MakeLCPAck(Packet& packet, std::uint8_t id) { PrependControlHeader(packet, 2, id); }
void MakeLCPNak(Packet& packet, std::uint8_t id) { PrependControlHeader(packet, 3, id); }
void MakeLCPCodeReject(Packet& packet, std::uint8_t id) { PrependControlHeader(packet, 7, id); }
void MakeLCPTerminateRequest(Packet& packet, std::uint8_t id) { PrependControlHeader(packet, 5, id); }
void MakeLCPTerminateAck(Packet& packet, std::uint8_t id) { PrependControlHeader(packet, 6, id); }
void MakeLCPProtocolReject(Packet& packet, std::uint8_t id) { PrependControlHeader(packet, 8, id); }

void MakeLCPEchoRequest(Packet& packet, std::uint8_t id, std::uint32_t magic) {
  Write32(packet.prepend(4), magic);
  PrependControlHeader(packet, 9, id);
}

void MakeLCPEchoReply(Packet& packet, std::uint8_t id, std::uint32_t magic) {
  Write32(packet.prepend(4), magic);
  PrependControlHeader(packet, 10, id);
}

void SendPPP(Internal in, Session& session, Packet& packet, PPPProtocolId protocol) {
  PrependPPPProtocol(packet, protocol);
  session.push(in, packet);
}

}  // namespace Stack
}  // namespace Calverin
