#pragma once

#include <arpa/inet.h>

#include <cstdint>

namespace Calverin {
namespace Stack {

// One VLAN tag's tag control information in network byte order: priority in the top 3
// bits, drop eligibility in the next, the 12-bit VLAN id below. Frames carry it unchanged;
// only the VLAN id is compared on receive.
class VLANData {
 public:
  VLANData() = default;
  static VLANData FromHost(std::uint16_t tci) { return FromNetwork(htons(tci)); }
  static VLANData FromNetwork(std::uint16_t tci) {
    VLANData d;
    d.mTCI = tci;
    return d;
  }
  static VLANData Make(std::uint8_t priority, bool dropEligible, std::uint16_t vlanId) {
    return FromHost(static_cast<std::uint16_t>((priority & 7) << 13 | (dropEligible ? 1 : 0) << 12 | (vlanId & 0xfff)));
  }

  std::uint16_t getValue() const { return mTCI; }
  std::uint16_t toHost() const { return ntohs(mTCI); }
  std::uint16_t getVLANId() const { return toHost() & 0x0fff; }
  std::uint8_t getPriority() const { return static_cast<std::uint8_t>(toHost() >> 13); }
  bool getDropEligible() const { return toHost() & 0x1000; }

 private:
  std::uint16_t mTCI = 0;
};

}  // namespace Stack
}  // namespace Calverin
