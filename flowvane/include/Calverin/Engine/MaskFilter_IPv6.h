#pragma once

#include <Calverin/Engine/ConcreteFilter.h>
#include <Calverin/Engine/FilterInfo.h>

#include <array>

namespace Calverin {

// An IPv6 filter as one masked comparison of the 40 bytes from the IPv6
// header's byte 4 (next header, addresses, and the ports right after the
// fixed header).
class MaskFilter_IPv6 : public ConcreteFilter<MaskFilter_IPv6> {
 public:
  using Bytes = std::array<uint8_t, 40>;

  explicit MaskFilter_IPv6(const FilterInfo& info);

  static bool IsAllowed(const FilterInfo& info);
  static Bytes GetMask(uint16_t fields);
  static Bytes GetFields(const FilterInfo& info);

  bool match(const uint8_t* frame, unsigned length, const PacketInfo& info) const override;
  uint32_t match_multiple(const RxPacketGroup& group, FilterResults& results) const override;

 private:
  uint64_t mValue[5];
  uint64_t mMask[5];
  uint32_t mLength;
  uint32_t mExtent;
  bool mNeedsTransport;
};

}  // namespace Calverin
