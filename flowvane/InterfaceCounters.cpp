#include <Calverin/InterfaceCounters.h>

#include <Calverin/RxPacketGroup.h>
#include <Calverin/SnapshotSupport.h>

namespace Calverin {

InterfaceCounters::InterfaceCounters(TimePoint now)
    : mNextSnapshotTime(SnapshotSupport::next_snapshot_time(SnapshotSupport::Nanoseconds(now), kInterval).first) {
  for (BasicSnapshot* s : {&mCurrentUnicast, &mCurrentMulticast, &mCumulativeUnicast, &mCumulativeMulticast}) {
    s->mTimestamp = mNextSnapshotTime - mInterval;
  }
}

void InterfaceCounters::roll(int64_t now) {
  while (now >= mNextSnapshotTime) {
    mCumulativeUnicast.add(mCurrentUnicast);
    mCumulativeMulticast.add(mCurrentMulticast);
    mIntervalHistory.push_back(PortSnapshot{mCurrentUnicast, mCurrentMulticast});
    PortSnapshot cumulative{mCumulativeUnicast, mCumulativeMulticast};
    cumulative.mUnicast.mTimestamp = mCurrentUnicast.mTimestamp;
    cumulative.mMulticast.mTimestamp = mCurrentMulticast.mTimestamp;
    mCumulativeHistory.push_back(cumulative);
    for (BasicSnapshot* s : {&mCurrentUnicast, &mCurrentMulticast}) {
      s->clearCounters();
      s->mTimestamp = mNextSnapshotTime;
    }
    mNextSnapshotTime += mInterval;
  }
}

void InterfaceCounters::generateSnapshot(Lock&, TimePoint now) { roll(SnapshotSupport::Nanoseconds(now)); }

void InterfaceCounters::clearCounters(Lock&, TimePoint now) {
  roll(SnapshotSupport::Nanoseconds(now));
  for (BasicSnapshot* s : {&mCurrentUnicast, &mCurrentMulticast, &mCumulativeUnicast, &mCumulativeMulticast}) {
    s->clearCounters();
  }
  mIntervalHistory.clear();
  mCumulativeHistory.clear();
}

void InterfaceCounters::count_group(Lock&, bool multicast, const RxPacketGroup& group, TimePoint nowPoint) {
  if (group.empty()) return;
  const int64_t now = SnapshotSupport::Nanoseconds(nowPoint);
  roll(now);
  BasicSnapshot& s = multicast ? mCurrentMulticast : mCurrentUnicast;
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
