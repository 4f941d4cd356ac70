/*
 * Matches IPv6 frames against a filter by comparing 40 masked bytes from offset 4 of the IPv6
 * header. These cover the next-header byte, both addresses, and the two ports read right after the
 * 40-byte fixed header. GetMask marks the bytes the filter fixes, and GetFields gives their
 * expected values already masked. The constructor stores both as five 64-bit words.
 */
#include <Calverin/Engine/MaskFilter_IPv6.h>

#include <Calverin/Engine/RxPacketGroup.h>

#include <cstring>

namespace Calverin {
namespace {

constexpr uint16_t kDisallowed = FilterInfo::EthernetDestination | FilterInfo::VLAN |
                                 FilterInfo::NetworkPayload | FilterInfo::TransportPayload;

uint8_t NextHeader(uint16_t protocols) {
  if (protocols & FilterInfo::UDP) return 17;
  if (protocols & FilterInfo::TCP) return 6;
  return 0;
}

}  // namespace

bool MaskFilter_IPv6::IsAllowed(const FilterInfo& info) {
  return (info.mFields & kDisallowed) == 0 && info.mFields <= 0x7FF &&
         (info.mProtocols & FilterInfo::IPv6) != 0;
}

MaskFilter_IPv6::Bytes MaskFilter_IPv6::GetMask(uint16_t fields) {
  Bytes mask{};
  // Index 2 is header offset 6, the next-header byte, which is compared with 17 for UDP or 6 for
  // TCP.
  if (fields & FilterInfo::TransportProtocol) mask[2] = 0xFF;
  if (fields & FilterInfo::SourceAddress) std::memset(&mask[4], 0xFF, 16);
  if (fields & FilterInfo::DestinationAddress) std::memset(&mask[20], 0xFF, 16);
  if (fields & FilterInfo::SourcePort) std::memset(&mask[36], 0xFF, 2);
  if (fields & FilterInfo::DestinationPort) std::memset(&mask[38], 0xFF, 2);
  return mask;
}

MaskFilter_IPv6::Bytes MaskFilter_IPv6::GetFields(const FilterInfo& info) {
  Bytes value{};
  value[2] = NextHeader(info.mProtocols);
  std::memcpy(&value[4], info.mSourceIP.bytes().data(), 16);
  std::memcpy(&value[20], info.mDestinationIP.bytes().data(), 16);
  std::memcpy(&value[36], &info.mSourcePort, 2);
  std::memcpy(&value[38], &info.mDestinationPort, 2);
  const Bytes mask = GetMask(info.mFields);
  for (size_t i = 0; i < value.size(); ++i) value[i] &= mask[i];
  return value;
}

MaskFilter_IPv6::MaskFilter_IPv6(const FilterInfo& info)
    : mLength((info.mFields & FilterInfo::FrameLength) ? info.mFrameLength : 0),
      mExtent(0),
      mNeedsTransport((info.mFields & (FilterInfo::SourcePort | FilterInfo::DestinationPort)) != 0) {
  const Bytes mask = GetMask(info.mFields);
  const Bytes value = GetFields(info);
  std::memcpy(mMask, mask.data(), 40);
  std::memcpy(mValue, value.data(), 40);
  for (size_t i = 0; i < mask.size(); ++i) {
    // The extent counts from the header start: a destination port ending at index 39 needs 4 + 39
    // + 1 = 44 bytes.
    if (mask[i]) mExtent = static_cast<uint32_t>(4 + i + 1);
  }
  if (info.hasFlow()) {
    mHasFlowHash = true;
    mFlowHash = CalculateFilterHash(info);
  }
}

bool MaskFilter_IPv6::match(const uint8_t* frame, unsigned length, const PacketInfo& info) const {
  if (mLength != 0 && length != mLength) return false;
  if (!(info.mFlags & PacketInfo::IPv6)) return false;
  if (mNeedsTransport && !(info.mFlags & (PacketInfo::UDP | PacketInfo::TCP))) return false;
  const unsigned l3 = info.mL3Offset;
  // A frame that ends before the last masked byte fails here, so the comparison never relies on
  // the zero fill for a masked byte.
  if (length < l3 + mExtent) return false;
  uint64_t word[5] = {0, 0, 0, 0, 0};
  // At most 40 bytes are copied, and never more than the frame holds after byte 4 of the header;
  // the words start zeroed, so any uncopied tail is zero.
  const unsigned available = length - l3 > 4 ? length - l3 - 4 : 0;
  std::memcpy(word, frame + l3 + 4, available < 40 ? available : 40);
  return (word[0] & mMask[0]) == mValue[0] && (word[1] & mMask[1]) == mValue[1] &&
         (word[2] & mMask[2]) == mValue[2] && (word[3] & mMask[3]) == mValue[3] &&
         (word[4] & mMask[4]) == mValue[4];
}

// There is no fixed-length shortcut here: each matched frame adds its own length to the results.
uint32_t MaskFilter_IPv6::match_multiple(const RxPacketGroup& group, FilterResults& results) const {
  uint32_t matched = 0;
  for (const RxPacket& entry : group) {
    if (match(entry.mData, entry.mLength, entry.mPacketInfo)) {
      results.add(entry.mLength);
      ++matched;
    }
  }
  return matched;
}

}  // namespace Calverin
