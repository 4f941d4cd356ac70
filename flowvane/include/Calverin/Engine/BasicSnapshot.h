#pragma once

#include <cstdint>

namespace Calverin {

// The counters of one time window or of a running total.
struct BasicSnapshot {
  uint64_t mPackets = 0;
  uint64_t mBytes = 0;
  uint32_t mMinSize = 0xFFFFFFFF;
  uint32_t mMaxSize = 0;
  int64_t mTimestamp = 0;  // window start; 0 = not set
  int64_t mFirst = 0;
  int64_t mLast = 0;

  // Zeroes the counts, keeping the timestamp.
  void clearCounters() {
    mPackets = mBytes = 0;
    mMinSize = 0xFFFFFFFF;
    mMaxSize = 0;
    mFirst = mLast = 0;
  }
  // Counts n frames of one size at time now.
  void count(uint64_t n, uint32_t size, int64_t now) {
    if (mPackets == 0) mFirst = now;
    mPackets += n;
    mBytes += n * size;
    if (size < mMinSize) mMinSize = size;
    if (size > mMaxSize) mMaxSize = size;
    mLast = now;
  }
  // Folds in another snapshot (a closed window into a cumulative one).
  void add(const BasicSnapshot& other);
};

}  // namespace Calverin
