#pragma once

#include <Calverin/Engine/PacketInfo.h>

#include <cstdint>
#include <memory>
#include <string>

namespace Calverin {

class RxPacketGroup;

// What Filter::match_multiple accumulates over the matching frames of groups.
struct FilterResults {
  uint32_t mCount = 0;
  uint32_t mBytes = 0;
  uint32_t mMinLength = 0xFFFFFFFF;
  uint32_t mMaxLength = 0;

  // Counts one matching frame.
  void add(uint32_t length) {
    if (length != mMinLength) {
      if (mCount == 0) {
        mMinLength = mMaxLength = length;
      } else if (length < mMinLength) {
        mMinLength = length;
      } else if (length > mMaxLength) {
        mMaxLength = length;
      }
    }
    ++mCount;
    mBytes += length;
  }
  // Adds the counts of other matching frames (another group's).
  void merge(const FilterResults& other) {
    if (other.mCount == 0) return;
    if (mCount == 0) {
      *this = other;
      return;
    }
    mCount += other.mCount;
    mBytes += other.mBytes;
    if (other.mMinLength < mMinLength) mMinLength = other.mMinLength;
    if (other.mMaxLength > mMaxLength) mMaxLength = other.mMaxLength;
  }
};

// Selects received frames for triggers and packet dumps. Immutable once
// built, so several receive threads may use one filter at once.
class Filter {
 public:
  // Compiles the text with libpcap (BPFFilter::BadFilter when it refuses it)
  // and replaces the program by a native filter when the text is simple
  // enough. Never answers null.
  static std::unique_ptr<Filter> Create(const std::string& text);

  virtual ~Filter() = default;
  virtual bool match(const uint8_t* frame, unsigned length, const PacketInfo& info) const = 0;
  // Adds the group's matching frames to `results`; answers how many matched.
  virtual uint32_t match_multiple(const RxPacketGroup& group, FilterResults& results) const = 0;
  // Appends the matching entries of `in` to `out`.
  virtual void get_matching_packets(const RxPacketGroup& in, RxPacketGroup& out) const = 0;

  // A filter with a flow hash matches only frames of hash group (hash & 0x7F).
  bool hasFlowHash() const { return mHasFlowHash; }
  uint32_t getFlowHash() const { return mFlowHash; }

 protected:
  bool mHasFlowHash = false;
  uint32_t mFlowHash = 0;
};

}  // namespace Calverin
