/*
 * Tests InterfaceCounters, which counts received packets into an open time window. A snapshot
 * closes each window once its interval has passed, and closed windows go into interval and
 * cumulative history rings. Every call takes an InterfaceCounters::Lock. Receive feeds the
 * counters a group of 64-byte frames at a given time.
 */
#include <Calverin/Engine/InterfaceCounters.h>
#include <Calverin/Engine/RxPacket.h>
#include <Calverin/Engine/RxPacketGroup.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>

namespace Calverin {
namespace {

using Clock = std::chrono::system_clock;
using std::chrono::nanoseconds;
using std::chrono::seconds;

// A whole number of seconds, so window edges with the default interval fall on whole seconds after
// kStart.
const Clock::time_point kStart{seconds(1700000000)};

void Receive(InterfaceCounters& counters, int frames, Clock::time_point now, bool multicast = false) {
  // The frame content does not matter here; only the number of packets is checked.
  static const std::uint8_t bytes[64] = {};
  RxPacketGroup group;
  for (int i = 0; i < frames; ++i) group.add(RxPacket{bytes, 64, {}, 0});
  InterfaceCounters::Lock lock(counters);
  // The multicast flag selects which counter receives the group.
  counters.count_group(lock, multicast, group, now);
}

// Timestamps are kept as nanoseconds since the epoch, so expected values are converted the same
// way.
std::int64_t Ns(Clock::time_point t) { return std::chrono::duration_cast<nanoseconds>(t.time_since_epoch()).count(); }

TEST(InterfaceCountersTest, IdleWindowsCloseAsEmptyWindowsKeepingOnlyTheRingsCapacity) {
  InterfaceCounters counters(kStart);
  Receive(counters, 5, kStart + nanoseconds(100));
  InterfaceCounters::Lock lock(counters);
  // Ten seconds after the start, the windows starting at 0 s through 9 s have closed. The ring
  // keeps the newest six (4 s to 9 s), the open window starts at 10 s and the next snapshot is due
  // at 11 s.
  counters.generateSnapshot(lock, kStart + seconds(10));
  const auto& intervals = counters.getIntervalHistory(lock);
  const auto& cumulative = counters.getCumulativeHistory(lock);
  ASSERT_EQ(intervals.size(), 6u);
  ASSERT_EQ(cumulative.size(), 6u);
  // The newest six of ten closed windows: starts 4 s .. 9 s, all idle, totals unchanged.
  for (std::size_t i = 0; i < 6; ++i) {
    EXPECT_EQ(intervals[i].mUnicast.mTimestamp, Ns(kStart + seconds(4 + i)));
    EXPECT_EQ(intervals[i].mUnicast.mPackets, 0u);
    EXPECT_EQ(cumulative[i].mUnicast.mTimestamp, intervals[i].mUnicast.mTimestamp);
    // The cumulative total still holds the five packets from the first window.
    EXPECT_EQ(cumulative[i].mUnicast.mPackets, 5u);
  }
  EXPECT_EQ(counters.getCurrentUnicast(lock).mTimestamp, Ns(kStart + seconds(10)));
  EXPECT_EQ(counters.getNextSnapshotTime(lock), Ns(kStart + seconds(11)));
}

// 10^13 windows of 1 ns: closing them one by one would never end, so finishing at all shows
// that the work is bounded by the ring, not by the idle time.
TEST(InterfaceCountersTest, TinyIntervalAfterLongIdleClosesInOneStep) {
  // Both a 1 ns and a 1000 ns interval are tried after the same ten thousand idle seconds.
  for (std::int64_t interval : {std::int64_t{1}, std::int64_t{1000}}) {
    InterfaceCounters counters(kStart);
    InterfaceCounters::Lock lock(counters);
    counters.setSnapshotInterval(lock, interval, kStart);
    const Clock::time_point later = kStart + seconds(10000);
    counters.generateSnapshot(lock, later);
    EXPECT_EQ(counters.getIntervalHistory(lock).size(), 6u);
    EXPECT_GT(counters.getNextSnapshotTime(lock), Ns(later));
    EXPECT_LE(counters.getNextSnapshotTime(lock), Ns(later) + interval);
    // The last closed window starts two intervals before the next snapshot. If the next snapshot
    // is at T, the open window started at T minus one interval and the closed one a further
    // interval earlier.
    EXPECT_EQ(counters.getIntervalHistory(lock).back().mUnicast.mTimestamp,
              counters.getNextSnapshotTime(lock) - 2 * interval);
  }
}

TEST(InterfaceCountersTest, NewIntervalDropsTheOpenWindowAndAlignsItsEnd) {
  InterfaceCounters counters(kStart);
  Receive(counters, 3, kStart + nanoseconds(200000000));
  InterfaceCounters::Lock lock(counters);
  // An interval of zero is refused, and the default interval stays in place.
  EXPECT_THROW(counters.setSnapshotInterval(lock, 0, kStart), InterfaceCounters::InvalidSnapshotInterval);
  EXPECT_EQ(counters.getSnapshotInterval(), InterfaceCounters::kInterval);
  EXPECT_EQ(counters.getCurrentUnicast(lock).mPackets, 3u);

  // Changing the interval at 700 ms discards the open window's three packets and the cumulative
  // count. The open window restarts at 500 ms, aligned to the new interval, and the next snapshot
  // is due at 1 s.
  counters.setSnapshotInterval(lock, 500000000, kStart + nanoseconds(700000000));
  EXPECT_EQ(counters.getSnapshotInterval(), 500000000);
  EXPECT_EQ(counters.getCurrentUnicast(lock).mPackets, 0u);
  EXPECT_EQ(counters.getCumulativeUnicast(lock).mPackets, 0u);
  EXPECT_EQ(counters.getNextSnapshotTime(lock), Ns(kStart + seconds(1)));
  EXPECT_EQ(counters.getCurrentUnicast(lock).mTimestamp, Ns(kStart + nanoseconds(500000000)));
}

TEST(InterfaceCountersTest, ShrinkingTheRingsKeepsTheOldestWindows) {
  InterfaceCounters counters(kStart);
  InterfaceCounters::Lock lock(counters);
  counters.generateSnapshot(lock, kStart + seconds(4));
  ASSERT_EQ(counters.getIntervalHistory(lock).size(), 4u);
  // Shrinking the ring keeps the oldest windows: the one starting at kStart stays.
  counters.setSnapshotBufferLength(lock, 2);
  EXPECT_EQ(counters.getSnapshotBufferLength(), 2u);
  ASSERT_EQ(counters.getIntervalHistory(lock).size(), 2u);
  EXPECT_EQ(counters.getIntervalHistory(lock)[0].mUnicast.mTimestamp, Ns(kStart));
  EXPECT_EQ(counters.getCumulativeHistory(lock).size(), 2u);

  // With a length of zero, snapshots still advance the schedule but keep no history.
  counters.setSnapshotBufferLength(lock, 0);
  counters.generateSnapshot(lock, kStart + seconds(8));
  EXPECT_TRUE(counters.getIntervalHistory(lock).empty());
  EXPECT_EQ(counters.getNextSnapshotTime(lock), Ns(kStart + seconds(9)));
}

TEST(InterfaceCountersTest, ClearCountsTheClearsAndKeepsWindowStarts) {
  InterfaceCounters counters(kStart);
  Receive(counters, 2, kStart + nanoseconds(5), true);
  InterfaceCounters::Lock lock(counters);
  EXPECT_EQ(counters.getClearCount(lock), 0u);
  // Clearing raises the clear count, zeroes the totals, empties the history and restarts the open
  // window at the time of the clear.
  counters.clearCounters(lock, kStart + seconds(2));
  EXPECT_EQ(counters.getClearCount(lock), 1u);
  EXPECT_EQ(counters.getCumulativeMulticast(lock).mPackets, 0u);
  EXPECT_TRUE(counters.getIntervalHistory(lock).empty());
  EXPECT_EQ(counters.getCurrentMulticast(lock).mTimestamp, Ns(kStart + seconds(2)));
}

}  // namespace
}  // namespace Calverin
