#pragma once

#include <cstdint>

namespace Calverin {

// The counters of one trigger window, or of the trigger's whole life.
struct TriggerSnapshot {
  uint64_t mFrames = 0;
  uint64_t mBytes = 0;
  uint32_t mMinLength = 0xFFFFFFFF;
  uint32_t mMaxLength = 0;
  int64_t mTimestamp = 0;  // start of the (current) window
  int64_t mLastFrameTime = 0;
  int64_t mFirstFrameTime = 0;
  int64_t mMinLatency = 0;  // 0 until the first sample
  int64_t mMaxLatency = 0;
  uint64_t mInvalidTimeTags = 0;
  // Welford's running mean and sum of squared deviations, old and new value:
  // the mean is mMean, the variance mSumOfSquares / (mLatencySamples - 1).
  uint64_t mLatencySamples = 0;
  double mPreviousMean = 0;
  double mMean = 0;
  double mPreviousSumOfSquares = 0;
  double mSumOfSquares = 0;
  uint64_t mOutOfSequence = 0;
  uint64_t mInvalidSequenceTags = 0;

  // Empties the counts, keeping the time stamp.
  void clear() {
    const int64_t timestamp = mTimestamp;
    *this = TriggerSnapshot();
    mTimestamp = timestamp;
  }
  void add_totals(uint64_t count, uint64_t bytes, uint32_t minimum, uint32_t maximum, int64_t now) {
    if (mFrames == 0) {
      mFrames = count;
      mBytes = bytes;
      mMinLength = minimum;
      mMaxLength = maximum;
      mFirstFrameTime = mLastFrameTime = now;
      return;
    }
    mFrames += count;
    mBytes += bytes;
    mLastFrameTime = now;
    if (minimum < mMinLength) mMinLength = minimum;
    if (maximum > mMaxLength) mMaxLength = maximum;
  }
};

}  // namespace Calverin
