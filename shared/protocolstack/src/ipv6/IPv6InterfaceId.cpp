/*
 * Builds the 64-bit interface identifier from a MAC address, joins it to a prefix to form a full
 * IPv6 address, and prints it as colon-separated groups of four hex digits.
 */
#include <Calverin/Stack/IPv6InterfaceId.h>

#include <algorithm>
#include <iomanip>
#include <sstream>

namespace Calverin {
namespace Stack {

// Example: MAC 00-11-22-33-44-55 gives the bytes 02 11 22 ff fe 33 44 55, which print as
// 0211:22ff:fe33:4455.
IPv6InterfaceId IPv6InterfaceId::FromMAC(const MACAddress& mac) {
  const MACAddress::Bytes& m = mac.bytes();
  // Modified EUI-64 (RFC 4291 §2.5.1 and Appendix A): FF-FE in the middle and the
  // universal/local bit inverted.
  return IPv6InterfaceId(Bytes{static_cast<std::uint8_t>(m[0] ^ 0x02), m[1], m[2], 0xff, 0xfe, m[3], m[4], m[5]});
}

IPv6Address IPv6InterfaceId::withPrefix(const IPv6Address& prefix) const {
  IPv6Address::Bytes bytes = prefix.bytes();
  // Only the low eight bytes are overwritten. The upper eight come from the prefix as given, so
  // any prefix bits beyond /64 are lost.
  std::copy(mBytes.begin(), mBytes.end(), bytes.begin() + 8);
  return IPv6Address(bytes);
}

std::string IPv6InterfaceId::toString() const {
  std::ostringstream ss;
  ss << *this;
  return ss.str();
}

std::ostream& operator<<(std::ostream& os, const IPv6InterfaceId& id) {
  // The fill character and the hex base are stream state. The fill is restored and the base set
  // back to decimal, so later output on the same stream is unaffected.
  const char fill = os.fill('0');
  for (std::size_t i = 0; i < id.bytes().size(); ++i) {
    if (i != 0 && i % 2 == 0) os << ':';
    os << std::hex << std::setw(2) << unsigned(id.bytes()[i]);
  }
  os.fill(fill);
  return os << std::dec;
}

}  // namespace Stack
}  // namespace Calverin
