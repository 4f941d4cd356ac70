#pragma once

#include <Calverin/Engine/FilterInfo.h>
#include <Calverin/Engine/NativeFilter.h>

#include <array>
#include <cstring>

namespace Calverin {

// An IPv4 filter as one masked comparison of the 16 bytes from the IPv4
// header's byte 8 (protocol, addresses, ports); frames whose header has
// options go to an equivalent NativeFilter.
class MaskFilter_IPv4 : public Filter {
 public:
  using Bytes = std::array<uint8_t, 16>;

  explicit MaskFilter_IPv4(const FilterInfo& info);

  static bool IsAllowed(const FilterInfo& info);
  static Bytes GetMask(uint16_t fields);
  static Bytes GetFields(const FilterInfo& info);

  bool match(const uint8_t* frame, unsigned length, const PacketInfo& info) const override;

  // The comparison, for those that index filters by it: a frame with IPv4 and no header
  // options, UDP or TCP where ports are compared, `getLength()` bytes where that is not 0
  // and at least `getExtent()` bytes from its IPv4 header matches exactly when the
  // masked words of LoadFields equal `getValue()`.
  const uint64_t* getMask() const { return mMask; }
  const uint64_t* getValue() const { return mValue; }
  uint32_t getLength() const { return mLength; }
  uint32_t getExtent() const { return mExtent; }
  bool needsTransport() const { return mNeedsTransport; }
  static void LoadFields(const uint8_t* frame, unsigned length, unsigned l3, uint64_t word[2]) {
    word[0] = word[1] = 0;
    // A short frame is compared on the bytes it has; the mask covers no others.
    const unsigned available = length - l3 > 8 ? length - l3 - 8 : 0;
    std::memcpy(word, frame + l3 + 8, available < 16 ? available : 16);
  }
  uint32_t match_multiple(const RxPacketGroup& group, FilterResults& results) const override;
  void get_matching_packets(const RxPacketGroup& in, RxPacketGroup& out) const override;

 private:
  bool match_plain(const uint8_t* frame, unsigned length, const PacketInfo& info) const;

  uint64_t mValue[2];
  uint64_t mMask[2];
  uint32_t mLength;
  uint32_t mExtent;         // bytes of the IPv4 header the comparison needs
  bool mNeedsTransport;     // ports are compared: the frame must carry UDP or TCP
  NativeFilter mNative;
};

}  // namespace Calverin
