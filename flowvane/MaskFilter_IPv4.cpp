/*
 * Matches IPv4 frames against a filter by comparing masked header bytes. GetMask marks which of
 * the 16 bytes from offset 8 of the IPv4 header the filter fixes: the protocol, the addresses, and
 * the ports right after a 20-byte header. GetFields builds the expected values already masked, and
 * the constructor keeps both for a two-word comparison. Frames with IPv4 options move the ports,
 * so they go to mNative, a filter built from the same info.
 */
#include <Calverin/Engine/MaskFilter_IPv4.h>

#include <Calverin/Engine/RxPacketGroup.h>

#include <cstring>

namespace Calverin {
namespace {

constexpr uint16_t kDisallowed = FilterInfo::EthernetDestination | FilterInfo::VLAN |
                                 FilterInfo::NetworkPayload | FilterInfo::TransportPayload;

uint8_t ProtocolNumber(uint16_t protocols) {
  if (protocols & FilterInfo::UDP) return 17;
  if (protocols & FilterInfo::TCP) return 6;
  return 0;
}

}  // namespace

bool MaskFilter_IPv4::IsAllowed(const FilterInfo& info) {
  // Filters that name the Ethernet destination, VLAN or payload fields, or any field bit above
  // 0x7FF, or no IPv4 protocol, are refused.
  return (info.mFields & kDisallowed) == 0 && info.mFields <= 0x7FF &&
         (info.mProtocols & FilterInfo::IPv4) != 0;
}

MaskFilter_IPv4::Bytes MaskFilter_IPv4::GetMask(uint16_t fields) {
  Bytes mask{};
  if (fields & FilterInfo::TransportProtocol) mask[1] = 0xFF;
  if (fields & FilterInfo::SourceAddress) std::memset(&mask[4], 0xFF, 4);
  if (fields & FilterInfo::DestinationAddress) std::memset(&mask[8], 0xFF, 4);
  if (fields & FilterInfo::SourcePort) std::memset(&mask[12], 0xFF, 2);
  if (fields & FilterInfo::DestinationPort) std::memset(&mask[14], 0xFF, 2);
  return mask;
}

MaskFilter_IPv4::Bytes MaskFilter_IPv4::GetFields(const FilterInfo& info) {
  Bytes value{};
  value[1] = ProtocolNumber(info.mProtocols);
  std::memcpy(&value[4], info.mSourceIP.bytes().data(), 4);
  std::memcpy(&value[8], info.mDestinationIP.bytes().data(), 4);
  std::memcpy(&value[12], &info.mSourcePort, 2);
  std::memcpy(&value[14], &info.mDestinationPort, 2);
  const Bytes mask = GetMask(info.mFields);
  for (size_t i = 0; i < value.size(); ++i) value[i] &= mask[i];
  return value;
}

MaskFilter_IPv4::MaskFilter_IPv4(const FilterInfo& info)
    : mLength((info.mFields & FilterInfo::FrameLength) ? info.mFrameLength : 0),
      mExtent(0),
      mNeedsTransport((info.mFields & (FilterInfo::SourcePort | FilterInfo::DestinationPort)) != 0),
      mNative(info) {
  const Bytes mask = GetMask(info.mFields);
  const Bytes value = GetFields(info);
  std::memcpy(mMask, mask.data(), 16);
  std::memcpy(mValue, value.data(), 16);
  for (size_t i = 0; i < mask.size(); ++i) {
    // mExtent is how many bytes from the IPv4 header start cover the last masked byte. For
    // example, a destination port ending at index 15 gives 8 + 15 + 1 = 24.
    if (mask[i]) mExtent = static_cast<uint32_t>(8 + i + 1);
  }
  if (info.hasFlow()) {
    mHasFlowHash = true;
    mFlowHash = CalculateFilterHash(info);
  }
}

inline bool MaskFilter_IPv4::match_plain(const uint8_t* frame, unsigned length,
                                         const PacketInfo& info) const {
  if (!(info.mFlags & PacketInfo::IPv4)) return false;
  if (mNeedsTransport && !(info.mFlags & (PacketInfo::UDP | PacketInfo::TCP))) return false;
  if (mLength != 0 && length != mLength) return false;
  const unsigned l3 = info.mL3Offset;
  // A frame too short to hold every masked byte fails, rather than being compared past its end.
  if (length < l3 + mExtent) return false;
  uint64_t word[2];
  LoadFields(frame, length, l3, word);
  return (word[0] & mMask[0]) == mValue[0] && (word[1] & mMask[1]) == mValue[1];
}

bool MaskFilter_IPv4::match(const uint8_t* frame, unsigned length, const PacketInfo& info) const {
  // Options lengthen the header, so the fixed offsets of the plain comparison would miss the
  // ports.
  if (info.mFlags & PacketInfo::IPv4Options) return mNative.match(frame, length, info);
  return match_plain(frame, length, info);
}

uint32_t MaskFilter_IPv4::match_multiple(const RxPacketGroup& group, FilterResults& results) const {
  if (group.getFlags() & PacketInfo::IPv4Options) return mNative.match_multiple(group, results);
  // With a fixed frame length, every match has that length, so the results change once for the
  // group. For example, 3 matches of 64 bytes add a count of 3 and 192 bytes.
  if (mLength != 0) {
    uint32_t matched = 0;
    for (const RxPacket& entry : group) matched += match_plain(entry.mData, entry.mLength, entry.mPacketInfo);
    if (matched != 0) {
      if (results.mCount == 0 || mLength < results.mMinLength) results.mMinLength = mLength;
      if (results.mCount == 0 || mLength > results.mMaxLength) results.mMaxLength = mLength;
      results.mCount += matched;
      results.mBytes += matched * mLength;
    }
    return matched;
  }
  uint32_t matched = 0;
  for (const RxPacket& entry : group) {
    if (match_plain(entry.mData, entry.mLength, entry.mPacketInfo)) {
      results.add(entry.mLength);
      ++matched;
    }
  }
  return matched;
}

void MaskFilter_IPv4::get_matching_packets(const RxPacketGroup& in, RxPacketGroup& out) const {
  if (in.getFlags() & PacketInfo::IPv4Options) {
    mNative.get_matching_packets(in, out);
    return;
  }
  for (const RxPacket& entry : in) {
    if (match_plain(entry.mData, entry.mLength, entry.mPacketInfo)) out.add(entry);
  }
}

}  // namespace Calverin
