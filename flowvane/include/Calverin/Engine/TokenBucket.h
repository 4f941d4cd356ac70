#pragma once

#include <algorithm>
#include <cstdint>

namespace Calverin {

// Paces traffic in bytes. Built from a rate in bits per nanosecond; holds at
// most 16 microseconds' worth of bytes. Frames are charged after they were
// handed over, so tokens overshoot below 0 by at most one frame.
struct TokenBucket {
  explicit TokenBucket(double bitsPerNanosecond = 0)
      : mRate(bitsPerNanosecond * 0.125), mCapacity(bitsPerNanosecond * 2000) {}

  void refill(int64_t now) {
    if (mTokens != mCapacity) {
      if (mLastUpdate < now) {
        mTokens = std::min(mCapacity, mTokens + static_cast<double>(now - mLastUpdate) * mRate);
        mLastUpdate = now;
      }
    } else {
      mLastUpdate = now;
    }
  }
  bool allows() const { return mTokens >= 0; }
  void charge(double bytes) { mTokens -= bytes; }

  double mRate;      // bytes per nanosecond
  double mCapacity;  // bytes
  double mTokens = 0;
  int64_t mLastUpdate = 0;
};

}  // namespace Calverin
