#pragma once

#include <Calverin/Stack/ICMPv4Type.h>
#include <Calverin/Stack/IPv4SessionKey.h>

#include <ostream>
#include <tuple>

namespace Calverin {
namespace Stack {

// The identity of an echo session: the key of the IPv4 session it runs on (remote, local,
// protocol 1, type of service) and the echo identifier.
struct ICMPv4SessionKey {
  IPv4SessionKey ipv4;
  ICMPv4Identifier identifier = 0;

  friend bool operator<(const ICMPv4SessionKey& a, const ICMPv4SessionKey& b) {
    if (a.ipv4 < b.ipv4) return true;
    if (b.ipv4 < a.ipv4) return false;
    return a.identifier < b.identifier;
  }
  friend bool operator==(const ICMPv4SessionKey& a, const ICMPv4SessionKey& b) {
    return a.ipv4 == b.ipv4 && a.identifier == b.identifier;
  }
};

// "<ipv4 key>-<identifier>"
inline std::ostream& operator<<(std::ostream& os, const ICMPv4SessionKey& key) {
  return os << key.ipv4 << "-" << key.identifier;
}

}  // namespace Stack
}  // namespace Calverin
