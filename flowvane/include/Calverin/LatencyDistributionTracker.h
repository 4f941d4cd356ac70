/*
 * Sorts latencies into a histogram over [mMinimum, mMaximum): values below count in mBelow, values
 * at or above mMaximum in mAbove; clearCounters zeroes every count but keeps the range and bucket
 * setup.
 */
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
      // With the defaults, latency 2,500,000 gives (2,500,000 - 0) / 1,000,000 = index 2; an
      // in-range value whose index reaches mBucketCount is counted nowhere.
      if (index < mBucketCount && index < kMaxBuckets) ++mBuckets[index];
    }
  }
};

}  // namespace Calverin
