#pragma once

#include <Calverin/Time/Nanoseconds.h>

#include <boost/circular_buffer.hpp>

#include <cassert>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <stdexcept>
#include <vector>

namespace Calverin {
namespace Stack {

// A session's statistics in intervals aligned to multiples of their length on the system
// clock: the current cumulative and interval snapshots are the newest elements of two
// bounded histories, which always grow together. S carries `timestamp` and `duration` in
// nanoseconds. Stack thread only.
template <typename S>
class SnapshotRings {
 public:
  using TimePoint = std::chrono::system_clock::time_point;
  // A ring takes its memory as it fills rather than all at once: a session that never gets
  // past its first snapshots, such as a half-open connection of a SYN flood, holds only those.
  using Ring = boost::circular_buffer_space_optimized<S>;

  // Both current snapshots (null before the first, and in rings without room); callers
  // update them together.
  S* mCumulativeSnapshot = nullptr;
  S* mIntervalSnapshot = nullptr;
  Ring mCumulativeSnapshots;
  Ring mIntervalSnapshots;
  std::int64_t mStartTime = 0;
  std::chrono::nanoseconds mIntervalDuration;

 protected:
  SnapshotRings(std::chrono::nanoseconds interval, std::size_t capacity)
      : mCumulativeSnapshots(Checked(capacity)), mIntervalSnapshots(capacity), mIntervalDuration(interval) {}

  // Brings the snapshots up to t: opens the first pair, or closes the intervals that ended
  // (see close_until for `carry`).
  template <typename Carry>
  void advance_to(TimePoint t, Carry carry) {
    const std::int64_t now = NanosSinceEpoch(t);
    if (!mCumulativeSnapshot) {
      open_first(TimePoint(std::chrono::nanoseconds(align(now))));
      return;
    }
    const std::int64_t start = mCumulativeSnapshot->timestamp;
    const std::int64_t d = mCumulativeSnapshot->duration;
    if (now >= start + d) {
      close_until(TimePoint(std::chrono::nanoseconds(align(now))), carry);
      return;
    }
    if (now >= start && d != mIntervalDuration.count()) {
      mCumulativeSnapshot->duration = mIntervalDuration.count();
      mIntervalSnapshot->duration = mIntervalDuration.count();
    }
  }

  void open_first(TimePoint t) {
    const std::int64_t start = NanosSinceEpoch(t);
    mCumulativeSnapshots.push_back(Fresh(start, mIntervalDuration.count()));
    mIntervalSnapshots.push_back(Fresh(start, mIntervalDuration.count()));
    repoint();
    mStartTime = start;
  }

  // Closes intervals until the current ones start at or after `until`, in one bounded step:
  // after a long idle time only the newest snapshots survive in the rings, so the intervals
  // that would be overwritten anyway are stepped over. Each new cumulative snapshot goes on
  // from the last; each new interval snapshot starts empty, then carry(closing, fresh) hands
  // it what outlives an interval.
  template <typename Carry>
  void close_until(TimePoint untilTime, Carry carry) {
    if (!mCumulativeSnapshot) return;
    const std::int64_t until = NanosSinceEpoch(untilTime);
    if (until <= mCumulativeSnapshot->timestamp) return;
    const std::int64_t d = mIntervalDuration.count() > 0 ? mIntervalDuration.count() : 1;
    const std::int64_t next = mCumulativeSnapshot->timestamp + mCumulativeSnapshot->duration;
    const std::int64_t missing = until > next ? (until - next) / d : 0;
    const std::int64_t keep = static_cast<std::int64_t>(mCumulativeSnapshots.capacity());
    std::int64_t skip = missing > keep ? missing - keep : 0;
    bool first = true;
    while (until > mCumulativeSnapshot->timestamp) {
      S cumulative = *mCumulativeSnapshot;
      std::int64_t stamp = cumulative.timestamp + cumulative.duration;
      if (!first && skip > 0) {
        stamp += skip * d;
        skip = 0;
      }
      first = false;
      cumulative.timestamp = stamp;
      cumulative.duration = mIntervalDuration.count();
      S interval = Fresh(stamp, mIntervalDuration.count());
      carry(static_cast<const S&>(*mIntervalSnapshot), interval);
      mCumulativeSnapshots.push_back(cumulative);
      mIntervalSnapshots.push_back(interval);
      repoint();
      if (mIntervalDuration.count() <= 0) break;
    }
  }

  // Hands out a ring's history and keeps only its open snapshot.
  void consume_ring(Ring& ring, std::vector<S>& out) {
    out.assign(ring.begin(), ring.end());
    while (ring.size() > 1) ring.pop_front();
    repoint();
  }

  // A shorter history keeps its newest snapshots: the open one is the last.
  void set_ring_capacity(std::size_t n) {
    Checked(n);
    for (auto* ring : {&mCumulativeSnapshots, &mIntervalSnapshots})
      if (ring->capacity() != n) ring->rset_capacity(n);
    repoint();
  }

  std::int64_t align(std::int64_t t) const {
    const std::uint64_t d = static_cast<std::uint64_t>(mIntervalDuration.count());
    if (d == 0) return t;
    return static_cast<std::int64_t>(d * (static_cast<std::uint64_t>(t) / d));
  }

  void repoint() {
    mCumulativeSnapshot = mCumulativeSnapshots.empty() ? nullptr : &mCumulativeSnapshots.back();
    mIntervalSnapshot = mIntervalSnapshots.empty() ? nullptr : &mIntervalSnapshots.back();
    assert((mCumulativeSnapshot && mIntervalSnapshot) || (!mCumulativeSnapshot && !mIntervalSnapshot));
  }

 private:
  // Refuses what no ring could ever hold, as a ring that takes its memory at once would.
  static std::size_t Checked(std::size_t capacity) {
    if (capacity > Ring().max_size()) throw std::length_error("circular_buffer");
    return capacity;
  }

  static S Fresh(std::int64_t t, std::int64_t d) {
    S s;
    s.timestamp = t;
    s.duration = d;
    return s;
  }
};

}  // namespace Stack
}  // namespace Calverin
