#pragma once

#include <cstddef>
#include <cstdint>
#include <ostream>
#include <string>
#include <vector>

namespace Calverin {
namespace Stack {

class Packet;

// The code octet of a PPPoE header.
enum class PPPoECode : std::uint8_t { PADI = 0x09, PADO = 0x07, PADR = 0x19, PADS = 0x65, PADT = 0xA7 };

// The discovery tags the client reads or writes.
enum class PPPoETagType : std::uint16_t { ServiceName = 0x0101, AC_Cookie = 0x0104, ServiceNameError = 0x0201 };

enum class PPPoEValidationResult { Ok = 0, BadVersion = 1, BadType = 2, BadSessionId = 3, BadLength = 4 };

constexpr std::size_t kPPPoEHeaderLength = 6;

// A received discovery or session frame from its PPPoE header on: its octets and their number.
struct PPPoEDiscoveryDecoder {
  const std::uint8_t* data;
  std::size_t size;

  std::uint8_t versionAndType() const { return data[0]; }
  PPPoECode code() const { return static_cast<PPPoECode>(data[1]); }
  std::uint16_t sessionId() const { return static_cast<std::uint16_t>(data[2] << 8 | data[3]); }
  std::uint16_t length() const { return static_cast<std::uint16_t>(data[4] << 8 | data[5]); }
};

// One tag's value inside a received frame.
struct PPPoETag {
  const std::uint8_t* value;
  std::size_t length;

  bool equals(const std::string& text) const;
  std::vector<std::uint8_t> bytes() const { return std::vector<std::uint8_t>(value, value + length); }
};

// Version 1, type 1 and the length field within the received octets (a frame shorter than
// the header fails with BadLength). The session id is the caller's to judge.
PPPoEValidationResult ValidatePPPoEHeader(const PPPoEDiscoveryDecoder& frame);

// The first tag of the type among the tags behind the header, read up to the received end;
// a tag that would reach past that end counts as absent. False when there is none.
bool FindPPPoETag(const PPPoEDiscoveryDecoder& frame, PPPoETagType type, PPPoETag& found);
// True when any Service-Name tag holds the name (an access concentrator may list several).
bool OffersPPPoEService(const PPPoEDiscoveryDecoder& frame, const std::string& serviceName);

// Each maker prepends to what the packet holds; lengths cover everything behind them.
void MakePPPoEDiscoveryInitiation(Packet& packet, const std::string& serviceName);
void MakePPPoEDiscoveryRequest(Packet& packet, const std::string& serviceName,
                               const std::vector<std::uint8_t>& acCookie);
// The session id in host order.
void MakePPPoEDiscoveryTerminate(Packet& packet, std::uint16_t sessionId);
// The 6-octet session header (code 0) in front of the payload.
void PrependPPPoESessionHeader(Packet& packet, std::uint16_t sessionId);

// "PADI" ..., else "PPPoECode(0x" four lower-case hex digits ")".
std::ostream& operator<<(std::ostream& os, PPPoECode code);
// "ServiceName", "AC_Cookie", "ServiceNameError", else "PPPoETagType(0x" four hex digits ")".
std::ostream& operator<<(std::ostream& os, PPPoETagType type);
// The name, else the number in decimal.
std::ostream& operator<<(std::ostream& os, PPPoEValidationResult result);

}  // namespace Stack
}  // namespace Calverin
