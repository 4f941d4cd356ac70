/*
 * Encodes and decodes PPPoE frames. Builders work back to front on a Packet: tags are prepended in
 * reverse wire order, and the header comes last so its length field can measure everything already
 * in the packet. Readers take a PPPoEDiscoveryDecoder, check its header with ValidatePPPoEHeader
 * and walk the tag list with ForEachTag, which FindPPPoETag and OffersPPPoEService share.
 */
#include <Calverin/Stack/PPP/PPPoEFrames.h>

#include <Calverin/BigEndian.h>
#include <Calverin/Stack/Packet.h>

#include <cstring>
#include <iomanip>
#include <sstream>

namespace Calverin {
namespace Stack {

namespace {

// The value is prepended before its 4-byte header of type and length, both written by Write16. A
// zero-length value adds only the header.
void PrependTag(Packet& packet, PPPoETagType type, const std::uint8_t* value, std::size_t length) {
  if (length) packet.push_front(value, length);
  std::uint8_t* header = packet.prepend(4);
  Write16(header, static_cast<std::uint16_t>(type));
  Write16(header + 2, static_cast<std::uint16_t>(length));
}

// The length field is the packet size before the header is added, so this must be the last
// prepend; for example, a PADI with service name abc holds one 7-byte tag and gets length 7. The
// first byte 0x11 sets version 1 and type 1, the values ValidatePPPoEHeader requires.
void PrependHeader(Packet& packet, PPPoECode code, std::uint16_t sessionId) {
  const std::size_t length = packet.size();
  std::uint8_t* header = packet.prepend(kPPPoEHeaderLength);
  header[0] = 0x11;
  header[1] = static_cast<std::uint8_t>(code);
  Write16(header + 2, sessionId);
  Write16(header + 4, static_cast<std::uint16_t>(length));
}

void PrependServiceName(Packet& packet, const std::string& serviceName) {
  PrependTag(packet, PPPoETagType::ServiceName, reinterpret_cast<const std::uint8_t*>(serviceName.data()),
             serviceName.size());
}

std::string Hex4(unsigned value) {
  std::ostringstream text;
  text << "0x" << std::hex << std::setw(4) << std::setfill('0') << value;
  return text.str();
}

// Calls visit(type, tag) for every complete tag until it returns false.
template <typename Visit>
void ForEachTag(const PPPoEDiscoveryDecoder& frame, Visit visit) {
  // Tags start after the header, and each must have its 4 header bytes inside the frame before its
  // length is read.
  std::size_t at = kPPPoEHeaderLength;
  while (at + 4 <= frame.size) {
    const std::uint16_t type = static_cast<std::uint16_t>(frame.data[at] << 8 | frame.data[at + 1]);
    const std::size_t length = static_cast<std::size_t>(frame.data[at + 2] << 8 | frame.data[at + 3]);
    // A tag whose value runs past the frame ends the walk. For example, a tag at offset 6 with
    // length 12 in a 20-byte frame needs 22 bytes, so it is skipped along with everything after
    // it.
    if (at + 4 + length > frame.size) return;
    if (!visit(type, PPPoETag{frame.data + at + 4, length})) return;
    at += 4 + length;
  }
}

}  // namespace

// memcmp is skipped for empty tags, whose value pointer may be null.
bool PPPoETag::equals(const std::string& text) const {
  return length == text.size() && (length == 0 || std::memcmp(value, text.data(), length) == 0);
}

// The size is checked first so that the header fields are read in bounds. The high nibble of the
// first byte is the version and the low nibble the type, and both must be 1. The declared payload
// length must fit in the received bytes: if header plus declared length is 12 and only 10 bytes
// arrived, the result is BadLength.
PPPoEValidationResult ValidatePPPoEHeader(const PPPoEDiscoveryDecoder& frame) {
  if (frame.size < kPPPoEHeaderLength) return PPPoEValidationResult::BadLength;
  if ((frame.versionAndType() >> 4) != 1) return PPPoEValidationResult::BadVersion;
  if ((frame.versionAndType() & 0x0F) != 1) return PPPoEValidationResult::BadType;
  if (frame.size < frame.length() + kPPPoEHeaderLength) return PPPoEValidationResult::BadLength;
  return PPPoEValidationResult::Ok;
}

// Returns the first tag of the given type and leaves found untouched when there is none.
bool FindPPPoETag(const PPPoEDiscoveryDecoder& frame, PPPoETagType type, PPPoETag& found) {
  bool seen = false;
  ForEachTag(frame, [&](std::uint16_t tagType, const PPPoETag& tag) {
    if (tagType != static_cast<std::uint16_t>(type)) return true;
    found = tag;
    seen = true;
    return false;
  });
  return seen;
}

// Any matching ServiceName tag counts, not only the first.
bool OffersPPPoEService(const PPPoEDiscoveryDecoder& frame, const std::string& serviceName) {
  bool offered = false;
  ForEachTag(frame, [&](std::uint16_t tagType, const PPPoETag& tag) {
    if (tagType == static_cast<std::uint16_t>(PPPoETagType::ServiceName) && tag.equals(serviceName)) offered = true;
    return !offered;
  });
  return offered;
}

void MakePPPoEDiscoveryInitiation(Packet& packet, const std::string& serviceName) {
  PrependServiceName(packet, serviceName);
  PrependHeader(packet, PPPoECode::PADI, 0);
}

void MakePPPoEDiscoveryRequest(Packet& packet, const std::string& serviceName,
                               const std::vector<std::uint8_t>& acCookie) {
  // The cookie is prepended first so it follows the service name on the wire. An empty cookie adds
  // no tag.
  if (!acCookie.empty()) PrependTag(packet, PPPoETagType::AC_Cookie, acCookie.data(), acCookie.size());
  PrependServiceName(packet, serviceName);
  PrependHeader(packet, PPPoECode::PADR, 0);
}

// A PADT carries no tags, only the header with a zero length.
void MakePPPoEDiscoveryTerminate(Packet& packet, std::uint16_t sessionId) {
  PrependHeader(packet, PPPoECode::PADT, sessionId);
}

void PrependPPPoESessionHeader(Packet& packet, std::uint16_t sessionId) {
  // Session data uses code 0 with the same header layout.
  PrependHeader(packet, static_cast<PPPoECode>(0), sessionId);
}

std::ostream& operator<<(std::ostream& os, PPPoECode code) {
  switch (code) {
    case PPPoECode::PADI: return os << "PADI";
    case PPPoECode::PADO: return os << "PADO";
    case PPPoECode::PADR: return os << "PADR";
    case PPPoECode::PADS: return os << "PADS";
    case PPPoECode::PADT: return os << "PADT";
  }
  return os << "PPPoECode(" << Hex4(static_cast<unsigned>(code)) << ")";
}

std::ostream& operator<<(std::ostream& os, PPPoETagType type) {
  switch (type) {
    case PPPoETagType::ServiceName: return os << "ServiceName";
    case PPPoETagType::AC_Cookie: return os << "AC_Cookie";
    case PPPoETagType::ServiceNameError: return os << "ServiceNameError";
  }
  return os << "PPPoETagType(" << Hex4(static_cast<unsigned>(type)) << ")";
}

std::ostream& operator<<(std::ostream& os, PPPoEValidationResult result) {
  switch (result) {
    case PPPoEValidationResult::Ok: return os << "Ok";
    case PPPoEValidationResult::BadVersion: return os << "BadVersion";
    case PPPoEValidationResult::BadType: return os << "BadType";
    case PPPoEValidationResult::BadSessionId: return os << "BadSessionId";
    case PPPoEValidationResult::BadLength: return os << "BadLength";
  }
  // Unnamed results print as their bare number.
  return os << static_cast<int>(result);
}

}  // namespace Stack
}  // namespace Calverin
