/*
 * Implements a filter kind T's group operations by running T::match on each entry: match_multiple
 * counts the matching lengths into results, and get_matching_packets copies the matching entries
 * to out.
 */
#pragma once

#include <Calverin/Engine/Filter.h>
#include <Calverin/Engine/RxPacketGroup.h>

namespace Calverin {

// The group operations of a filter kind T, built on T::match.
template <typename T>
class ConcreteFilter : public Filter {
 public:
  uint32_t match_multiple(const RxPacketGroup& group, FilterResults& results) const override {
    const T& self = static_cast<const T&>(*this);
    uint32_t matched = 0;
    for (const RxPacket& entry : group) {
      // The qualified call skips virtual dispatch, so each frame's test goes straight to T's own
      // match.
      if (self.T::match(entry.mData, entry.mLength, entry.mPacketInfo)) {
        results.add(entry.mLength);
        ++matched;
      }
    }
    return matched;
  }
  void get_matching_packets(const RxPacketGroup& in, RxPacketGroup& out) const override {
    const T& self = static_cast<const T&>(*this);
    for (const RxPacket& entry : in) {
      if (self.T::match(entry.mData, entry.mLength, entry.mPacketInfo)) out.add(entry);
    }
  }
};

}  // namespace Calverin
