/*
 * Turns the per-snapshot arrays of a ResultObject into one LatencyCounters per interval and folds
 * them into a running total. RunningStart seeds every minimum field with kLargest and every
 * maximum field with kSmallest, so the first interval with packets replaces them.
 * WalkLatencyResult passes each interval, together with the total so far, to an optional callback
 * and returns the final total.
 */
#include <Calverin/LatencyCounters.h>

#include <Calverin/WrappingAdd.h>

#include <algorithm>

namespace Calverin {

LatencyCounters LatencyCounters::RunningStart() {
  LatencyCounters total;
  total.mTimestampFirst = kLargest;
  total.mLatencyMin = kLargest;
  total.mFramesizeMin = kLargest;
  total.mTimestampLast = kSmallest;
  total.mLatencyMax = kSmallest;
  total.mFramesizeMax = kSmallest;
  return total;
}

// Counts add with wrapping, while timestamp and duration take the latest interval's values.
// Minima, maxima, average and jitter change only for intervals that carried packets. Average and
// jitter are the means supplied by the caller, not computed here.
void LatencyCounters::accumulate(const LatencyCounters& interval, std::int64_t meanAverage, std::int64_t meanJitter) {
  mTimestamp = interval.mTimestamp;
  AddWrapping(mPacketCount, interval.mPacketCount);
  AddWrapping(mByteCount, interval.mByteCount);
  AddWrapping(mPacketCountInvalid, interval.mPacketCountInvalid);
  mIntervalDuration = interval.mIntervalDuration;
  if (interval.mPacketCount == 0) return;
  mTimestampFirst = std::min(mTimestampFirst, interval.mTimestampFirst);
  mFramesizeMin = std::min(mFramesizeMin, interval.mFramesizeMin);
  mLatencyMin = std::min(mLatencyMin, interval.mLatencyMin);
  mTimestampLast = std::max(mTimestampLast, interval.mTimestampLast);
  mFramesizeMax = std::max(mFramesizeMax, interval.mFramesizeMax);
  mLatencyMax = std::max(mLatencyMax, interval.mLatencyMax);
  mLatencyAvg = meanAverage;
  mJitter = meanJitter;
}

LatencyCounters WalkLatencyResult(
    const ResultObject& result,
    const std::function<void(const LatencyCounters& interval, const LatencyCounters& total)>& each) {
  LatencyCounters total = LatencyCounters::RunningStart();
  const bool sized = !result.frameSizeMinArray.empty();
  std::size_t count = result.snapshotCount();
  // The walk covers the shortest of the arrays in use; for example, 10 snapshots with 8 minimum
  // frame sizes give 8 intervals.
  if (sized) count = std::min({count, result.frameSizeMinArray.size(), result.frameSizeMaxArray.size()});

  std::int64_t sumAverage = 0;
  std::int64_t sumJitter = 0;
  std::int64_t withPackets = 0;
  std::int64_t meanAverage = 0;
  std::int64_t meanJitter = 0;
  for (std::size_t i = 0; i < count; ++i) {
    LatencyCounters interval;
    interval.mTimestamp = result.timestampArray[i];
    interval.mPacketCount = result.packetCountArray[i];
    interval.mByteCount = result.byteCountArray[i];
    interval.mTimestampFirst = result.timestampFirst;
    interval.mTimestampLast = result.timestampLast;
    interval.mFramesizeMin = sized ? result.frameSizeMinArray[i] : LatencyCounters::kLargest;
    interval.mFramesizeMax = sized ? result.frameSizeMaxArray[i] : LatencyCounters::kSmallest;
    if (interval.mPacketCount > 0) {
      // The walk stops at the first interval with packets that has no latency entry, so the later
      // intervals are neither reported nor added to the total.
      if (i >= result.latencies.size()) break;
      const LatencyResult& latency = result.latencies[i];
      interval.mLatencyMin = latency.minimum;
      interval.mLatencyAvg = latency.average;
      interval.mLatencyMax = latency.maximum;
      interval.mJitter = latency.jitter;
      interval.mPacketCountInvalid = latency.invalid;
      withPackets += 1;
      AddWrapping(sumAverage, latency.average);
      AddWrapping(sumJitter, latency.jitter);
      // Running mean over the intervals with packets, truncated: averages 10 and 25 give 17.
      // Intervals without packets carry the previous mean, which is 0 before the first one.
      meanAverage = sumAverage / withPackets;
      meanJitter = sumJitter / withPackets;
    }
    total.accumulate(interval, meanAverage, meanJitter);
    if (each) each(interval, total);
  }
  return total;
}

}  // namespace Calverin
