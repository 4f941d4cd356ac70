/*
 * Turns trigger snapshots into the Communication result types. Current readings close any due
 * windows and convert the cumulative snapshot. History readings also drain the Impl's rings of
 * closed windows, so a closed window reaches only the first history reading of any kind after it
 * closed. Entries that depend on counted frames (first and last frame time, lengths, latencies)
 * are added only when the snapshot counted at least one frame. Where the size is known,
 * allocations are made before the trigger's lock is taken. Conversions of copied data run after
 * the lock is released.
 */
#include <Calverin/Controllers/TriggerController.h>

#include "StackControllers/TriggerControllerImpl.h"

#include <Calverin/Engine/CapturedFrame.h>
#include <Calverin/Engine/LatencyDistributionTracker.h>
#include <Calverin/Engine/PacketCapture.h>
#include <Calverin/Time/Nanoseconds.h>

#include <algorithm>
#include <cmath>
#include <utility>
#include <vector>

namespace Calverin {

namespace {

namespace C = Communication;
using Lock = Trigger::Lock;
using Clock = TriggerController::Impl::Clock;

// The buckets vector is reserved to this size before the trigger's lock is taken.
constexpr std::size_t kReservedBuckets = LatencyDistributionTracker::kMaxBuckets;
// Histories reserve for the usual buffer lengths only, not for a million windows.
constexpr std::size_t kReservedWindows = 1024;

// Nanoseconds since the epoch, narrowed to long for the result fields.
long Ns(Clock::time_point t) { return static_cast<long>(NanosSinceEpoch(t)); }

// Rounds by adding 0.5 before truncation: a mean of 12.5 gives 13, and 12.4 gives 12. With no
// samples the result is 0.
long AverageLatency(const TriggerSnapshot& s) {
  return s.mLatencySamples == 0 ? 0 : static_cast<long>(s.mMean + 0.5);
}

// Takes the square root of mSumOfSquares divided by one less than the sample count, then
// truncates. For example, 200 over 3 samples gives sqrt(100) = 10. One sample or none gives 0,
// which also keeps the divisor above zero.
long Jitter(const TriggerSnapshot& s) {
  if (s.mLatencySamples < 2) return 0;
  return static_cast<long>(std::sqrt(s.mSumOfSquares / static_cast<double>(s.mLatencySamples - 1)));
}

// The entries 100, 110 and 120 that every conversion starts with.
template <typename Map>
void AddTotals(Map& map, const TriggerSnapshot& s) {
  using Id = typename Map::first_type::value_type;
  // The numbers are cast to the map's own id type, so one template fills every counter map.
  map.add(static_cast<Id>(100), static_cast<long>(s.mFrames));
  map.add(static_cast<Id>(110), static_cast<long>(s.mBytes));
  map.add(static_cast<Id>(120), s.mTimestamp);
}

// The entries 130 to 160, which need a counted frame.
template <typename Map>
void AddFrameEntries(Map& map, const TriggerSnapshot& s) {
  using Id = typename Map::first_type::value_type;
  map.add(static_cast<Id>(130), s.mFirstFrameTime);
  map.add(static_cast<Id>(140), s.mLastFrameTime);
  map.add(static_cast<Id>(150), static_cast<long>(s.mMinLength));
  map.add(static_cast<Id>(160), static_cast<long>(s.mMaxLength));
}

// The latency entries in their order on the wire: minimum, maximum, average, jitter.
template <typename Map>
void AddLatencyEntries(Map& map, const TriggerSnapshot& s) {
  using Id = typename Map::first_type::value_type;
  map.add(static_cast<Id>(170), s.mMinLatency);
  map.add(static_cast<Id>(190), s.mMaxLatency);
  map.add(static_cast<Id>(180), AverageLatency(s));
  map.add(static_cast<Id>(200), Jitter(s));
}

}  // namespace

// A window with no frames still reports frames, bytes, timestamp and interval duration; only the
// frame entries are skipped.
C::Trigger::Counters TriggerController::Impl::convertSnapshot(const TriggerSnapshot& s) const {
  C::Trigger::Counters map;
  AddTotals(map, s);
  // The duration is the controller's cached interval as a nanosecond count.
  map.add(C::Trigger::IntervalDuration, static_cast<long>(mSnapshotInterval.count()));
  if (s.mFrames != 0) AddFrameEntries(map, s);
  return map;
}

C::Latency::Basic::Counters TriggerController::Impl::convertLatencySnapshot(const TriggerSnapshot& s) const {
  C::Latency::Basic::Counters map;
  AddTotals(map, s);
  map.add(C::Latency::Basic::IntervalDuration, static_cast<long>(mSnapshotInterval.count()));
  if (s.mFrames != 0) {
    AddFrameEntries(map, s);
    AddLatencyEntries(map, s);
  }
  // The invalid time tag count is reported even for a window with no counted frames.
  map.add(C::Latency::Basic::PacketCountInvalid, static_cast<long>(s.mInvalidTimeTags));
  return map;
}

C::OutOfSequence::Counters TriggerController::Impl::convertOutOfSequenceSnapshot(const TriggerSnapshot& s) const {
  C::OutOfSequence::Counters map;
  AddTotals(map, s);
  map.add(C::OutOfSequence::IntervalDuration, static_cast<long>(mSnapshotInterval.count()));
  if (s.mFrames != 0) AddFrameEntries(map, s);
  map.add(C::OutOfSequence::OutOfSequenceCount, static_cast<long>(s.mOutOfSequence));
  map.add(C::OutOfSequence::InvalidSequenceCount, static_cast<long>(s.mInvalidSequenceTags));
  return map;
}

template <typename History, typename Convert>
void TriggerController::Impl::consume(Lock& lock, History& history, Clock::time_point now, Convert convert) {
  // Windows due by now are closed first. Through onSnapshotCreated they land in the rings before
  // the rings are read.
  mTrigger.closeDueWindows(lock, now);
  for (const TriggerSnapshot& s : mCumulativeSnapshots) history.mCumulativeSnapshots.push_back(convert(s));
  for (const TriggerSnapshot& s : mIntervalSnapshots) history.mIntervalSnapshots.push_back(convert(s));
  // The open window and the running totals go last, so each history has one entry more than the
  // rings held: six closed windows give seven entries.
  history.mCumulativeSnapshots.push_back(convert(mTrigger.getCumulativeSnapshot(lock)));
  history.mIntervalSnapshots.push_back(convert(mTrigger.getIntervalSnapshot(lock)));
  // Emptied under the same lock, so a window that closes later is kept for the next history
  // reading.
  mIntervalSnapshots.clear();
  mCumulativeSnapshots.clear();
}

void TriggerController::Impl::consumeHistoryCounters(Lock& lock, C::Trigger::History& history, Clock::time_point now) {
  consume(lock, history, now, [this](const TriggerSnapshot& s) { return convertSnapshot(s); });
}

void TriggerController::Impl::consumeLatencyHistoryCounters(Lock& lock, C::Latency::Basic::History& history,
                                                            Clock::time_point now) {
  consume(lock, history, now, [this](const TriggerSnapshot& s) { return convertLatencySnapshot(s); });
}

void TriggerController::Impl::consumeOutOfSequenceHistoryCounters(Lock& lock, C::OutOfSequence::History& history,
                                                                  Clock::time_point now) {
  consume(lock, history, now, [this](const TriggerSnapshot& s) { return convertOutOfSequenceSnapshot(s); });
}

namespace {

// A current reading: the totals copied under the lock, converted after it.
template <typename Result, typename Convert>
Result ReadCurrent(Trigger& trigger, Convert convert) {
  Lock lock(trigger);
  // The same time closes the windows and stamps the result, so the stamp matches the state that
  // was read.
  const Clock::time_point now = Clock::now();
  trigger.closeDueWindows(lock, now);
  const TriggerSnapshot copy = trigger.getCumulativeSnapshot(lock);
  lock.unlock();
  Result result;
  result.mTimestamp = Ns(now);
  result.mCounters = convert(copy);
  return result;
}

// An empty history with room for the usual number of windows, made before the lock.
template <typename History>
History MakeHistory(std::uint32_t bufferLength) {
  History history;
  // One entry per closed window plus the open one, with the reservation capped: a length of 6
  // reserves 7, and a length of 1,000,000 reserves 1025.
  const std::size_t room = std::min<std::size_t>(bufferLength, kReservedWindows) + 1;
  history.mIntervalSnapshots.reserve(room);
  history.mCumulativeSnapshots.reserve(room);
  return history;
}

}  // namespace

C::Trigger::Result TriggerController::getCurrentCounters() {
  return ReadCurrent<C::Trigger::Result>(mImpl->mTrigger,
                                         [this](const TriggerSnapshot& s) { return mImpl->convertSnapshot(s); });
}

C::Latency::Basic::Result TriggerController::getCurrentLatencyCounters() {
  return ReadCurrent<C::Latency::Basic::Result>(
      mImpl->mTrigger, [this](const TriggerSnapshot& s) { return mImpl->convertLatencySnapshot(s); });
}

C::OutOfSequence::Result TriggerController::getCurrentOutOfSequenceCounters() {
  return ReadCurrent<C::OutOfSequence::Result>(
      mImpl->mTrigger, [this](const TriggerSnapshot& s) { return mImpl->convertOutOfSequenceSnapshot(s); });
}

C::Latency::Tracker::Result TriggerController::getLatencyDistributionCounters() {
  namespace T = C::Latency::Tracker;
  T::Result result;
  result.mBuckets.reserve(kReservedBuckets);
  Trigger& trigger = mImpl->mTrigger;
  Lock lock(trigger);
  const Clock::time_point now = Clock::now();
  trigger.closeDueWindows(lock, now);
  // References into the trigger, valid only while the lock is held, which lasts until return.
  const TriggerSnapshot& s = trigger.getCumulativeSnapshot(lock);
  const LatencyDistributionTracker& d = trigger.getLatencyDistribution(lock);
  result.mTimestamp = Ns(now);
  AddTotals(result.mCounters, s);
  result.mCounters.add(T::RangeMinimum, static_cast<long>(d.mMinimum));
  result.mCounters.add(T::RangeMaximum, static_cast<long>(d.mMaximum));
  result.mCounters.add(T::BucketWidth, static_cast<long>(d.mBucketWidth));
  result.mCounters.add(T::BucketCount, static_cast<long>(d.mBucketCount));
  result.mCounters.add(T::PacketCountInvalid, static_cast<long>(s.mInvalidTimeTags));
  result.mCounters.add(T::PacketCountBelowMinimum, static_cast<long>(d.mBelow));
  result.mCounters.add(T::PacketCountAboveMaximum, static_cast<long>(d.mAbove));
  if (s.mFrames != 0) {
    AddFrameEntries(result.mCounters, s);
    AddLatencyEntries(result.mCounters, s);
  }
  // Only the first mBucketCount entries of the tracker's buckets are copied.
  result.mBuckets.assign(d.mBuckets.begin(), d.mBuckets.begin() + d.mBucketCount);
  return result;
}

C::SizeDistribution::SizeDistributionCounters TriggerController::getSizeDistributionCounters() {
  namespace S = C::SizeDistribution;
  S::SizeDistributionCounters result;
  Trigger& trigger = mImpl->mTrigger;
  Lock lock(trigger);
  const Clock::time_point now = Clock::now();
  trigger.closeDueWindows(lock, now);
  const TriggerSnapshot& s = trigger.getCumulativeSnapshot(lock);
  result.mTimestamp = Ns(now);
  AddTotals(result.mCounters, s);
  result.mCounters.add(S::PacketCountBelowMinimum, static_cast<long>(trigger.getSizesBelow(lock)));
  result.mCounters.add(S::PacketCountAboveMaximum, static_cast<long>(trigger.getSizesAbove(lock)));
  if (s.mFrames != 0) AddFrameEntries(result.mCounters, s);
  result.mSizes.clear();
  // Walks every length from kSmallestSize to kLargestSize inclusive and keeps only the non-zero
  // counts. Lengths rise, so each entry belongs at the end, and the end hint makes each insertion
  // cheap.
  for (std::uint32_t length = Trigger::kSmallestSize; length <= Trigger::kLargestSize; ++length) {
    const std::uint64_t count = trigger.getSizeCount(lock, length);
    if (count != 0) result.mSizes.emplace_hint(result.mSizes.end(), static_cast<int>(length), static_cast<long>(count));
  }
  return result;
}

C::Trigger::History TriggerController::getHistoryCounters() {
  // The history's storage is allocated before the lock is taken, so the allocation does not hold
  // up the receive threads.
  auto history = MakeHistory<C::Trigger::History>(mImpl->mSnapshotBufferLength);
  Lock lock(mImpl->mTrigger);
  const Clock::time_point now = Clock::now();
  // The same time stamps the history and is handed to consume to close the due windows.
  history.mTimestamp = Ns(now);
  mImpl->consumeHistoryCounters(lock, history, now);
  return history;
}

C::Latency::Basic::History TriggerController::getLatencyHistoryCounters() {
  auto history = MakeHistory<C::Latency::Basic::History>(mImpl->mSnapshotBufferLength);
  Lock lock(mImpl->mTrigger);
  const Clock::time_point now = Clock::now();
  history.mTimestamp = Ns(now);
  mImpl->consumeLatencyHistoryCounters(lock, history, now);
  return history;
}

C::OutOfSequence::History TriggerController::getOutOfSequenceHistoryCounters() {
  auto history = MakeHistory<C::OutOfSequence::History>(mImpl->mSnapshotBufferLength);
  Lock lock(mImpl->mTrigger);
  const Clock::time_point now = Clock::now();
  history.mTimestamp = Ns(now);
  mImpl->consumeOutOfSequenceHistoryCounters(lock, history, now);
  return history;
}

C::FastMap<C::Capture::StatusInfoId, long> TriggerController::getCaptureStatus() {
  Lock lock(mImpl->mTrigger);
  const PacketCapture::Status status = mImpl->mTrigger.getCaptureStatus(lock);
  // The status is a copy, so the map is built after the lock is released.
  lock.unlock();
  C::FastMap<C::Capture::StatusInfoId, long> result;
  result[C::Capture::PacketCount] = static_cast<long>(status.mFrames);
  result[C::Capture::ByteCount] = static_cast<long>(status.mBytes);
  // The capture status has no error count, so this entry is always 0.
  result[C::Capture::ErrorCount] = 0;
  result[C::Capture::Duration] = static_cast<long>(status.mElapsed);
  result[C::Capture::State] = status.mState;
  return result;
}

C::Capture::CaptureResult TriggerController::getCaptureFrames(std::int64_t offset, std::int64_t count) {
  C::Capture::CaptureResult result;
  Lock lock(mImpl->mTrigger);
  result.mTimestamp = Ns(Clock::now());
  std::vector<CapturedFrame> frames = mImpl->mTrigger.getCapturedFrames(lock, static_cast<unsigned long>(offset),
                                                                        static_cast<unsigned long>(count));
  result.mFrames.reserve(frames.size());
  for (CapturedFrame& frame : frames) {
    C::Capture::FrameInfo info;
    info.mTimestamp = static_cast<long>(frame.mReceiveTime);
    // The frame data is moved out of the local vector, which is discarded after the loop, so the
    // bytes are not copied again.
    info.mBytes = std::move(frame.mData);
    result.mFrames.push_back(std::move(info));
  }
  return result;
}

}  // namespace Calverin
