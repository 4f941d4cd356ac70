#pragma once

#include <Calverin/Stack/IPv6SessionKey.h>

#include <cstdint>
#include <ostream>
#include <tuple>

namespace Calverin {
namespace Stack {

// The identity of an ICMPv6 echo session: the key of the IPv6 session it runs on (traffic
// class, next header 58, local and remote address) and the echo identifier.
struct ICMPv6SessionKey {
  IPv6SessionKey ipv6;
  std::uint16_t identifier = 0;

  friend bool operator<(const ICMPv6SessionKey& a, const ICMPv6SessionKey& b) {
    if (a.ipv6 < b.ipv6) return true;
    if (b.ipv6 < a.ipv6) return false;
    return a.identifier < b.identifier;
  }
  friend bool operator==(const ICMPv6SessionKey& a, const ICMPv6SessionKey& b) {
    return a.ipv6 == b.ipv6 && a.identifier == b.identifier;
  }
};

// "<ipv6 key>-<identifier>"
inline std::ostream& operator<<(std::ostream& os, const ICMPv6SessionKey& key) {
  return os << key.ipv6 << "-" << key.identifier;
}

}  // namespace Stack
}  // namespace Calverin
