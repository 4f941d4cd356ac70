/*
 * Keeps the open snapshot of a multi-flow engine aligned to interval boundaries. start sets the
 * first boundary and opens the interval that ends there. at is called with each event's time: once
 * the time reaches the boundary, it closes the open interval through the supplied callback, emits
 * a bounded number of empty intervals, and opens the interval that holds the event.
 */
#include "Applications/HTTP/HTTPMultiSnapshotClock.h"

#include <Calverin/Engine/SnapshotSupport.h>
#include <Calverin/Time/Nanoseconds.h>

namespace Calverin {
namespace Stack {

const HTTPMultiSnapshot& HTTPMultiSnapshotClock::start(TimePoint now, std::chrono::nanoseconds interval) {
  // An interval of zero or less becomes 1 ns, which keeps later divisions defined.
  mInterval = interval.count() > 0 ? interval.count() : 1;
  mNext = SnapshotSupport::next_snapshot_time(NanosSinceEpoch(now), mInterval).first;
  mSnapshot = HTTPMultiSnapshot();
  // The open interval is the one that ends at mNext.
  mSnapshot.mTimestamp = mNext - mInterval;
  mSnapshot.resetCounters(mInterval);
  return mSnapshot;
}

HTTPMultiSnapshot& HTTPMultiSnapshotClock::at(TimePoint time, const Close& close) {
  const std::int64_t t = NanosSinceEpoch(time);
  // An event before the boundary, or one seen before start, falls into the current snapshot.
  if (!mSnapshot.isValid() || t < mNext) return mSnapshot;
  close(mSnapshot, mNext);
  // Intervals that passed without an event; only the newest few are worth reporting.
  const std::int64_t idle = (t - mNext) / mInterval;
  // Example: a 1 s interval, mNext at 10 s, an event at 19.5 s and a limit of 6. The interval
  // ending at 10 s is closed, idle is 9 and skipped is 3. Empty intervals ending at 14 s through
  // 19 s are reported, and mNext becomes 20 s.
  const std::int64_t skipped = idle > std::int64_t(mEmptyLimit) ? idle - std::int64_t(mEmptyLimit) : 0;
  mSnapshot.mTimestamp = mNext + skipped * mInterval;
  mSnapshot.resetCounters(mInterval);
  for (std::int64_t i = skipped; i < idle; ++i) {
    close(mSnapshot, mSnapshot.mTimestamp + mInterval);
    mSnapshot.mTimestamp += mInterval;
    mSnapshot.resetCounters(mInterval);
  }
  mNext = mSnapshot.mTimestamp + mInterval;
  return mSnapshot;
}

}  // namespace Stack
}  // namespace Calverin
