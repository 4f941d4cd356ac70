#pragma once

#include <Calverin/Stack/Internal.h>
#include <Calverin/Stack/PPP/PPPProtocolId.h>

#include <cstddef>
#include <cstdint>
#include <ostream>

namespace Calverin {
class LogLimiter;

namespace Stack {

class Packet;
class Session;

// The codes of LCP (and, 1 to 7, of IPCP and IPv6CP).
enum class LCPCode : std::uint8_t {
  ConfigureRequest = 1,
  ConfigureAck = 2,
  ConfigureNak = 3,
  ConfigureReject = 4,
  TerminateRequest = 5,
  TerminateAck = 6,
  CodeReject = 7,
  ProtocolReject = 8,
  EchoRequest = 9,
  EchoReply = 10,
  DiscardRequest = 11,
};

// The name, else "LCPCode(" the value in decimal ")".
std::ostream& operator<<(std::ostream& os, LCPCode code);

// One received PPP control packet (LCP, PAP, CHAP, IPCP, IPv6CP): its octets from the code
// on and their number. Read the fields only after validate() said yes.
struct PPPControlDecoder {
  const std::uint8_t* data;
  std::size_t size;

  std::uint8_t code() const { return data[0]; }
  std::uint8_t identifier() const { return data[1]; }
  std::uint16_t length() const { return static_cast<std::uint16_t>(data[2] << 8 | data[3]); }

  // A whole header, a length field from 4 up to the octets received and, with `options`
  // (LCP, IPCP, IPv6CP) for the Configure codes 1 to 4, options that each hold at least type
  // and length and end within the length field. On failure one WARNING "<name>Decoder
  // validation failed." (capped: a peer can send these at line rate).
  bool validate(const char* name, LogLimiter& log, bool options = true) const;
  // Calls visit(option pointer) for each option of a validated Configure packet.
  template <typename Visit>
  void forEachOption(Visit visit) const {
    for (std::size_t at = 4; at + 2 <= length(); at += data[at + 1]) visit(data + at);
  }
  // The first option of the type, or null.
  const std::uint8_t* findOption(std::uint8_t type) const;
};

using LCPDecoder = PPPControlDecoder;
using IPCPDecoder = PPPControlDecoder;
using IPv6CPDecoder = PPPControlDecoder;
using CHAPDecoder = PPPControlDecoder;

// Makers: each prepends to what the packet holds; a header's length is 4 plus those octets.
void PrependControlHeader(Packet& packet, std::uint8_t code, std::uint8_t id);
void PrependPPPProtocol(Packet& packet, PPPProtocolId protocol);
// Nothing at all for an MRU of 1500, the default that needs no option.
void PrependLCPHeaderOption_MRU(Packet& packet, std::uint16_t mru);
void PrependLCPHeaderOption_MagicNumber(Packet& packet, std::uint32_t magic);
void MakeLCPRequest(Packet& packet, std::uint8_t id, std::uint32_t magic, std::uint16_t mru);
void MakeLCPAck(Packet& packet, std::uint8_t id);
void MakeLCPNak(Packet& packet, std::uint8_t id);
void MakeLCPCodeReject(Packet& packet, std::uint8_t id);
void MakeLCPTerminateRequest(Packet& packet, std::uint8_t id);
void MakeLCPTerminateAck(Packet& packet, std::uint8_t id);
void MakeLCPProtocolReject(Packet& packet, std::uint8_t id);
void MakeLCPEchoRequest(Packet& packet, std::uint8_t id, std::uint32_t magic);
void MakeLCPEchoReply(Packet& packet, std::uint8_t id, std::uint32_t magic);

// Prepends the protocol number and pushes the frame on the session (the PPPoE session).
void SendPPP(Internal in, Session& session, Packet& packet, PPPProtocolId protocol);

}  // namespace Stack
}  // namespace Calverin
