#pragma once

#include <Calverin/ResultObject.h>

#include <cstdint>
#include <functional>
#include <limits>

namespace Calverin {

// One latency measurement of a device: an interval's figures, or the running totals of a
// run. Shared by the basic latency measurement and the latency distribution.
struct LatencyCounters {
  static constexpr std::int64_t kLargest = std::numeric_limits<std::int64_t>::max();
  static constexpr std::int64_t kSmallest = std::numeric_limits<std::int64_t>::min();

  std::int64_t mTimestamp = 0;
  std::int64_t mTimestampFirst = 0;
  std::int64_t mTimestampLast = 0;
  std::int64_t mPacketCount = 0;
  std::int64_t mByteCount = 0;
  std::int64_t mLatencyMin = 0;
  std::int64_t mLatencyMax = 0;
  std::int64_t mLatencyAvg = 0;
  std::int64_t mPacketCountInvalid = 0;
  std::int64_t mJitter = 0;
  std::int64_t mIntervalDuration = 1000000000;
  std::int64_t mFramesizeMin = 0;
  std::int64_t mFramesizeMax = 0;

  // The start of a run's totals: every minimum at the largest value, every maximum at the
  // smallest, so that the first interval with packets sets them.
  static LatencyCounters RunningStart();

  // Folds an interval into these totals; the averages are the unweighted means over the
  // intervals with packets so far.
  void accumulate(const LatencyCounters& interval, std::int64_t meanAverage, std::int64_t meanJitter);
};

// Walks a device's latency result oldest interval first, calling `each` with the interval
// and the totals up to it, and returns the totals. Only positions that every array read
// has are visited: the walk ends before an interval with packets that has no latency
// entry, or where an array runs out.
LatencyCounters WalkLatencyResult(
    const ResultObject& result,
    const std::function<void(const LatencyCounters& interval, const LatencyCounters& total)>& each = {});

}  // namespace Calverin
