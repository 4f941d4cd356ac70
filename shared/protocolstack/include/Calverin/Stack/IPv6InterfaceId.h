#pragma once

#include <Calverin/IPv6Address.h>
#include <Calverin/MACAddress.h>

#include <array>
#include <cstdint>
#include <ostream>
#include <string>

namespace Calverin {
namespace Stack {

// The interface-identifier half (the low 64 bits) of an IPv6 address.
class IPv6InterfaceId {
 public:
  using Bytes = std::array<std::uint8_t, 8>;

  IPv6InterfaceId() : mBytes{} {}
  explicit IPv6InterfaceId(const Bytes& bytes) : mBytes(bytes) {}

  // The modified EUI-64 identifier of RFC 4291 appendix A: the MAC's universal/local bit
  // (0x02 of byte 0) inverted and ff:fe between its third and fourth byte.
  static IPv6InterfaceId FromMAC(const MACAddress& mac);

  // The upper 64 bits of the prefix followed by this identifier.
  IPv6Address withPrefix(const IPv6Address& prefix) const;

  // "0211:22ff:fe33:4455": four groups of four lower-case hex digits.
  std::string toString() const;

  const Bytes& bytes() const { return mBytes; }

  friend bool operator==(const IPv6InterfaceId& a, const IPv6InterfaceId& b) { return a.mBytes == b.mBytes; }
  friend bool operator!=(const IPv6InterfaceId& a, const IPv6InterfaceId& b) { return !(a == b); }

 private:
  Bytes mBytes;
};

// As toString(); leaves the stream in decimal.
std::ostream& operator<<(std::ostream& os, const IPv6InterfaceId& id);

}  // namespace Stack
}  // namespace Calverin
