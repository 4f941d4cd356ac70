#pragma once

#include <Calverin/Engine/TriggerSnapshot.h>

#include <cstdint>

namespace Calverin {

// A snapshot's latency statistics held in locals over a run of samples, so that the
// running mean's chain of divisions stays in registers instead of going through memory,
// and two snapshots fed the same samples run side by side. Each sample takes the steps
// of Welford's update in order, so the results to the last bit do not depend on how the
// samples are split into runs.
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

}  // namespace Calverin
