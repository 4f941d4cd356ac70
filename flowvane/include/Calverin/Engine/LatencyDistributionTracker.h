#pragma once

#include <array>
#include <cstdint>

namespace Calverin {

// The latency histogram of a trigger: up to 1000 buckets over a range.
struct LatencyDistributionTracker {
  static constexpr uint32_t kMaxBuckets = 1000;

  int64_t mMinimum = 0;
  int64_t mMaximum = 1000000000;
  uint64_t mBucketWidth = 1000000;
  uint32_t mBucketCount = 1000;
  uint64_t mBelow = 0;
  uint64_t mAbove = 0;
  std::array<uint64_t, kMaxBuckets> mBuckets{};

  void clearCounters() {
    mBelow = mAbove = 0;
    mBuckets.fill(0);
  }
  void add(int64_t latency) {
    if (latency < mMinimum) {
      ++mBelow;
    } else if (latency >= mMaximum) {
      ++mAbove;
    } else {
      const uint64_t index = static_cast<uint64_t>(latency - mMinimum) / mBucketWidth;
      if (index < mBucketCount && index < kMaxBuckets) ++mBuckets[index];
    }
  }
  // The rounded-down reciprocal of the bucket width, for add(latency, reciprocal).
  uint64_t reciprocal() const { return mBucketWidth == 0 ? 0 : ~uint64_t{0} / mBucketWidth; }
  // The same as add(), with the division by the width replaced by a multiplication by
  // its reciprocal: that gives the quotient or up to two less, and the remainder tells
  // which. One division then serves many samples.
  void add(int64_t latency, uint64_t reciprocal) {
    const uint64_t width = mBucketWidth;
    if (latency < mMinimum) {
      ++mBelow;
    } else if (latency >= mMaximum) {
      ++mAbove;
    } else if (width != 0) {
      const uint64_t offset = static_cast<uint64_t>(latency - mMinimum);
      uint64_t index = static_cast<uint64_t>((static_cast<unsigned __int128>(offset) * reciprocal) >> 64);
      while (offset - index * width >= width) ++index;
      if (index < mBucketCount && index < kMaxBuckets) ++mBuckets[index];
    } else {
      add(latency);
    }
  }
};

}  // namespace Calverin
