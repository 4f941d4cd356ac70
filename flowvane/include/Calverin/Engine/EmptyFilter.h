/*
 * Matches every frame: match answers true whatever bytes, length or packet info it is given.
 */
#pragma once

#include <Calverin/Engine/Filter.h>

namespace Calverin {

// Accepts every frame.
class EmptyFilter : public Filter {
 public:
  bool match(const uint8_t*, unsigned, const PacketInfo&) const override { return true; }
  uint32_t match_multiple(const RxPacketGroup& group, FilterResults& results) const override;
  void get_matching_packets(const RxPacketGroup& in, RxPacketGroup& out) const override;
};

}  // namespace Calverin
