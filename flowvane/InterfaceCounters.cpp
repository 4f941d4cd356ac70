/*
 * Counts received unicast and multicast frames in windows of fixed length. Current snapshots
 * gather the open window and cumulative ones the running totals. Two bounded histories keep, for
 * each closed window, its own counts and the totals at its end. roll closes every window that is
 * due before a count or a query, so windows are always closed in order; the methods take the
 * caller's Lock as proof that it is held.
 */
#include <Calverin/Engine/InterfaceCounters.h>

#include <Calverin/Engine/RxPacketGroup.h>
#include <Calverin/Engine/SnapshotSupport.h>
#include <Calverin/Time/Nanoseconds.h>
#include <Calverin/Engine/SnapshotWindows.h>

namespace Calverin {

InterfaceCounters::InterfaceCounters(TimePoint now)
    : mNextSnapshotTime(SnapshotSupport::next_snapshot_time(NanosSinceEpoch(now), kInterval).first) {
  for (BasicSnapshot* s : {&mCurrentUnicast, &mCurrentMulticast, &mCumulativeUnicast, &mCumulativeMulticast}) {
    // Every snapshot begins at the start of the window that holds now, one interval before the
    // first boundary.
    s->mTimestamp = mNextSnapshotTime - kInterval;
  }
}

void InterfaceCounters::roll(int64_t now) {
  const int64_t interval = mInterval.load(std::memory_order_relaxed);
  // A window with counts adds them to the totals, records itself and the totals stamped with its
  // own start, and then zeroes the current counters.
  auto closeOpen = [this](int64_t) {
    mCumulativeUnicast.add(mCurrentUnicast);
    mCumulativeMulticast.add(mCurrentMulticast);
    mIntervalHistory.push_back(PortSnapshot{mCurrentUnicast, mCurrentMulticast});
    PortSnapshot cumulative{mCumulativeUnicast, mCumulativeMulticast};
    cumulative.mUnicast.mTimestamp = mCurrentUnicast.mTimestamp;
    cumulative.mMulticast.mTimestamp = mCurrentMulticast.mTimestamp;
    mCumulativeHistory.push_back(cumulative);
    for (BasicSnapshot* s : {&mCurrentUnicast, &mCurrentMulticast}) s->clearCounters();
  };
  // An idle window adds nothing to the totals: only its start differs.
  auto closeIdle = [this](int64_t start) {
    PortSnapshot empty{mCurrentUnicast, mCurrentMulticast};
    empty.mUnicast.mTimestamp = empty.mMulticast.mTimestamp = start;
    mIntervalHistory.push_back(empty);
    PortSnapshot cumulative{mCumulativeUnicast, mCumulativeMulticast};
    cumulative.mUnicast.mTimestamp = cumulative.mMulticast.mTimestamp = start;
    mCumulativeHistory.push_back(cumulative);
  };
  // Zero means that no window was due, and the current snapshots keep their start.
  if (CloseDueWindows(mNextSnapshotTime, interval, now, mIntervalHistory.capacity(), closeOpen, closeIdle) == 0) return;
  // The next window starts one interval before the new boundary: with a 1 s interval and a
  // boundary at 13 s, it starts at 12 s.
  for (BasicSnapshot* s : {&mCurrentUnicast, &mCurrentMulticast}) s->mTimestamp = mNextSnapshotTime - interval;
}

void InterfaceCounters::generateSnapshot(Lock&, TimePoint now) { roll(NanosSinceEpoch(now)); }

void InterfaceCounters::clearCounters(Lock&, TimePoint now) {
  // Rolling first brings the boundaries up to now, so the zeroed current snapshots start in the
  // window that holds now.
  roll(NanosSinceEpoch(now));
  for (BasicSnapshot* s : {&mCurrentUnicast, &mCurrentMulticast, &mCumulativeUnicast, &mCumulativeMulticast}) {
    s->clearCounters();
  }
  mIntervalHistory.clear();
  mCumulativeHistory.clear();
  ++mClearCount;
}

void InterfaceCounters::setSnapshotInterval(Lock&, int64_t interval, TimePoint now) {
  if (interval <= 0) throw InvalidSnapshotInterval(interval);
  // The window grid restarts from now. The open counts are dropped, but the closed windows in the
  // histories are kept.
  const int64_t end = SnapshotSupport::next_snapshot_time(NanosSinceEpoch(now), interval).first;
  mInterval.store(interval, std::memory_order_relaxed);
  mNextSnapshotTime = end;
  for (BasicSnapshot* s : {&mCurrentUnicast, &mCurrentMulticast}) {
    s->clearCounters();
    s->mTimestamp = end - interval;
  }
}

void InterfaceCounters::setSnapshotBufferLength(Lock&, size_t length) {
  // Both histories are always resized together, so each cumulative entry stays paired with its
  // interval entry.
  if (length == mIntervalHistory.capacity()) return;
  mIntervalHistory.set_capacity(length);
  mCumulativeHistory.set_capacity(length);
  mCapacity.store(length, std::memory_order_relaxed);
}

void InterfaceCounters::count_group(Lock&, bool multicast, const RxPacketGroup& group, TimePoint nowPoint) {
  if (group.empty()) return;
  const int64_t now = NanosSinceEpoch(nowPoint);
  roll(now);
  BasicSnapshot& s = multicast ? mCurrentMulticast : mCurrentUnicast;
  // The first packets of a window set the minimum, the maximum and the first time outright, since
  // the cleared fields hold no sizes to compare with.
  if (s.mPackets == 0) {
    s.mMinSize = group.getMinLength();
    s.mMaxSize = group.getMaxLength();
    s.mFirst = now;
  } else {
    if (group.getMinLength() < s.mMinSize) s.mMinSize = group.getMinLength();
    if (group.getMaxLength() > s.mMaxSize) s.mMaxSize = group.getMaxLength();
  }
  s.mPackets += group.size();
  s.mBytes += group.getBytes();
  s.mLast = now;
}

}  // namespace Calverin
