/*
 * Filter that matches every packet: match_multiple adds a group's packet count, bytes and length
 * range to the running results, and get_matching_packets copies every entry of the input group.
 */
#include <Calverin/Engine/EmptyFilter.h>

#include <Calverin/Engine/RxPacketGroup.h>

namespace Calverin {

uint32_t EmptyFilter::match_multiple(const RxPacketGroup& group, FilterResults& results) const {
  // An empty group changes nothing, so its lengths never enter the range.
  if (group.empty()) return 0;
  // The first group counted sets both bounds outright.
  if (results.mCount == 0) {
    results.mMinLength = group.getMinLength();
    results.mMaxLength = group.getMaxLength();
  } else if (group.getMinLength() < results.mMinLength) {
    results.mMinLength = group.getMinLength();
  } else if (group.getMaxLength() > results.mMaxLength) {
    results.mMaxLength = group.getMaxLength();
  }
  results.mCount += group.size();
  results.mBytes += group.getBytes();
  return group.size();
}

void EmptyFilter::get_matching_packets(const RxPacketGroup& in, RxPacketGroup& out) const {
  for (const RxPacket& entry : in) out.add(entry);
}

}  // namespace Calverin
