#pragma once

#include <Calverin/IPAddress.h>

#include <cstdint>
#include <cstring>
#include <ostream>

namespace Calverin {
namespace Stack {

// A UDP session within its layer: both ports and both addresses.
struct UDPSessionKey {
  std::uint16_t localPort = 0;
  std::uint16_t remotePort = 0;
  IPAddress localAddress;
  IPAddress remoteAddress;

  // The 16 address bytes as two little-endian words; version and length take no part.
  static std::pair<std::uint64_t, std::uint64_t> Words(const IPAddress& a) {
    std::uint64_t low = 0, high = 0;
    for (int i = 7; i >= 0; --i) low = low << 8 | a.bytes()[i];
    for (int i = 15; i >= 8; --i) high = high << 8 | a.bytes()[i];
    return {low, high};
  }
  bool sameEndpoints(const UDPSessionKey& other) const {
    return localPort == other.localPort && remotePort == other.remotePort &&
           localAddress.bytes() == other.localAddress.bytes() && remoteAddress.bytes() == other.remoteAddress.bytes();
  }

  friend bool operator<(const UDPSessionKey& a, const UDPSessionKey& b) {
    if (a.localPort != b.localPort) return a.localPort < b.localPort;
    if (a.remotePort != b.remotePort) return a.remotePort < b.remotePort;
    const auto al = Words(a.localAddress), bl = Words(b.localAddress);
    if (al != bl) return al < bl;
    return Words(a.remoteAddress) < Words(b.remoteAddress);
  }
};

// "<remote>-<remote port>-<local>-<local port>"
inline std::ostream& operator<<(std::ostream& os, const UDPSessionKey& key) {
  return os << key.remoteAddress << "-" << key.remotePort << "-" << key.localAddress << "-" << key.localPort;
}

}  // namespace Stack
}  // namespace Calverin
