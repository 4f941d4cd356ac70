#pragma once

#include <cstdint>

namespace Calverin {

// What the engine knows of one frame's headers: found once per frame, then
// read by grouping, filters, triggers, dumps and ports without parsing again.
struct PacketInfo {
  enum Flag : uint16_t {
    Multicast = 0x01,  // group destination address (multicast or broadcast)
    PPPoE = 0x02,
    IPv4 = 0x04,
    IPv6 = 0x08,
    UDP = 0x10,
    TCP = 0x20,
    IPv4Options = 0x40,
  };

  uint16_t mFlags = 0;
  uint16_t mVLANCount = 0;
  uint16_t mL3Offset = 0;  // 0 when no network header was recognised
  uint16_t mL4Offset = 0;
  uint32_t mHash = 0;  // flow hash of UDP and TCP frames, else 0

  bool has(Flag flag) const { return (mFlags & flag) != 0; }
  bool isMulticast() const { return has(Multicast); }
  bool isUDP() const { return has(UDP); }
  bool isTCP() const { return has(TCP); }
  bool isIPv4() const { return has(IPv4); }
  bool isIPv6() const { return has(IPv6); }
  bool isPPPoE() const { return has(PPPoE); }
};

// Classifies `length` bytes of a frame that begin with its destination MAC.
// Truncated or unknown headers never fail: the result stops at what was seen.
PacketInfo ClassifyFrame(const uint8_t* frame, uint32_t length);

// Adds an IPv6 header at `offset` of the frame to `info`; `length` counts the
// bytes from the header to the frame end. Flags are ORed, the VLAN count kept.
void ParseIPv6(PacketInfo& info, const uint8_t* header, uint32_t length, uint32_t offset);

}  // namespace Calverin
