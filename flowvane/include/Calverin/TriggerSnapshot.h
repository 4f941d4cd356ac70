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
  void add_latency(int64_t latency);
};

// A snapshot's latency statistics held in locals over a run of samples, so that the
// running mean's chain of divisions stays in registers instead of going through memory,
// and two snapshots fed the same samples run side by side. Each sample takes the same
// steps as it always has, so the results are the same to the last bit.
class LatencyRun {
 public:
  explicit LatencyRun(const TriggerSnapshot& s)
      : mSamples(s.mLatencySamples),
        mMinimum(s.mMinLatency),
        mMaximum(s.mMaxLatency),
        mPreviousMean(s.mPreviousMean),
        mMean(s.mMean),
        mPreviousSumOfSquares(s.mPreviousSumOfSquares),
        mSumOfSquares(s.mSumOfSquares) {}

  void add(int64_t latency) {
    // The sample count, not the minimum, tells the first sample: 0 ns and negative
    // latencies (clocks of sender and receiver apart) are valid samples too.
    if (mSamples == 0) {
      mMinimum = mMaximum = latency;
    } else if (latency < mMinimum) {
      mMinimum = latency;
    } else if (latency > mMaximum) {
      mMaximum = latency;
    }
    const double x = static_cast<double>(latency);
    ++mSamples;
    if (mSamples == 1) {
      mPreviousMean = mMean = x;
      mPreviousSumOfSquares = 0;
      return;
    }
    mMean = mPreviousMean + (x - mPreviousMean) / static_cast<double>(mSamples);
    mSumOfSquares = mPreviousSumOfSquares + (x - mPreviousMean) * (x - mMean);
    mPreviousMean = mMean;
    mPreviousSumOfSquares = mSumOfSquares;
  }

  void store(TriggerSnapshot& s) const {
    s.mLatencySamples = mSamples;
    s.mMinLatency = mMinimum;
    s.mMaxLatency = mMaximum;
    s.mPreviousMean = mPreviousMean;
    s.mMean = mMean;
    s.mPreviousSumOfSquares = mPreviousSumOfSquares;
    s.mSumOfSquares = mSumOfSquares;
  }

 private:
  uint64_t mSamples;
  int64_t mMinimum;
  int64_t mMaximum;
  double mPreviousMean;
  double mMean;
  double mPreviousSumOfSquares;
  double mSumOfSquares;
};

inline void TriggerSnapshot::add_latency(int64_t latency) {
  LatencyRun run(*this);
  run.add(latency);
  run.store(*this);
}

}  // namespace Calverin
