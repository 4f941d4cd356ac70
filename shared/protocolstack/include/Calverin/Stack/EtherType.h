#pragma once

#include <arpa/inet.h>

#include <cstdint>

namespace Calverin {
namespace Stack {

// A 16-bit EtherType held in network byte order, as it stands on the wire; `getValue()` is
// that stored value (so IPv6, 0x86DD, reads 0xDD86 on a little-endian host).
class EtherType {
 public:
  constexpr EtherType() = default;
  static EtherType FromHost(std::uint16_t hostOrder) { return FromNetwork(htons(hostOrder)); }
  static constexpr EtherType FromNetwork(std::uint16_t networkOrder) {
    EtherType t;
    t.mValue = networkOrder;
    return t;
  }

  std::uint16_t getValue() const { return mValue; }
  std::uint16_t toHost() const { return ntohs(mValue); }

  friend bool operator==(EtherType a, EtherType b) { return a.mValue == b.mValue; }
  friend bool operator!=(EtherType a, EtherType b) { return a.mValue != b.mValue; }
  friend bool operator<(EtherType a, EtherType b) { return a.mValue < b.mValue; }

  static EtherType IPv4() { return FromHost(0x0800); }
  static EtherType ARP() { return FromHost(0x0806); }
  static EtherType IPv6() { return FromHost(0x86DD); }
  static EtherType PPPoEDiscovery() { return FromHost(0x8863); }
  static EtherType PPPoESession() { return FromHost(0x8864); }

 private:
  std::uint16_t mValue = 0;
};

}  // namespace Stack
}  // namespace Calverin
