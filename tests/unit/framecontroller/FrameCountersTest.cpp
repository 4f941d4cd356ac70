/*
 * Checks the per-frame counters. Counts gather in windows of the snapshot interval, and closed
 * windows move into a ring of snapshots from which the current and history reads are built. Also
 * checked are the size distribution and the growing and random size modifiers. Counters come back
 * as parallel id and value arrays, which AsMap and Ids turn into lookups and ordered id lists.
 * Clock feeds frames and window closings at chosen times while holding the transmit lock, so each
 * test places events exactly relative to w0, the start of the running window.
 */
#include "FrameTestBed.h"

#include <Calverin/Engine/GrowingSizeModifier.h>

#include <map>

namespace Calverin {
namespace Testing {
namespace {

namespace CF = Communication::Frame;

using FrameCountersTest = FrameTestBed;

constexpr int64_t kSecond = 1000000000;

// Ids used here: 100 counts frames, 110 bytes, 120 is the window start and 170 the interval in
// nanoseconds. If an id were repeated, its last value would win.
std::map<int, long> AsMap(const CF::Counters& counters) {
  std::map<int, long> m;
  for (size_t i = 0; i < counters.size(); ++i) m[counters.first[i]] = counters.second[i];
  return m;
}

// Keeps the ids in their reported order, which the tests compare exactly.
std::vector<int> Ids(const CF::Counters& counters) {
  return std::vector<int>(counters.first.begin(), counters.first.end());
}

// Drives the template's windows with explicit times, as the transmit thread does; the window
// end stays ahead of the wall clock, so the reads close nothing further themselves.
struct Clock {
  FrameTestBed& bed;
  FrameController& frame;
  int64_t start;  // of the running window

  // The template size is set first, so the bytes counted for this frame equal size.
  void send(int64_t at, uint32_t size = 100) {
    TxLock lock = bed.lock();
    StreamPacket& packet = frame.getStreamPacket();
    packet.getTxPacket().setSize(static_cast<uint16_t>(size));
    packet.count_frames(lock, 1, at);
  }
  // Closes each window that ends by `at`. For example, passing w0 + 4 s + 5 closes four windows.
  void pass(int64_t at) {
    TxLock lock = bed.lock();
    frame.getStreamPacket().closeWindows(lock, at);
  }
};

TEST_F(FrameCountersTest, ANewFrameReportsItsRunningWindow) {
  FrameController& frame = makeFrame();
  const CF::Result result = frame.getCurrentCounters();
  EXPECT_EQ((std::vector<int>{100, 110, 120, 170}), Ids(result.mCounters));
  auto m = AsMap(result.mCounters);
  EXPECT_EQ(0, m[100]);
  EXPECT_EQ(0, m[110]);
  EXPECT_EQ(kSecond, m[170]);
  // The running window starts on a multiple of the interval and contains the time of the read.
  EXPECT_EQ(0, m[120] % kSecond);
  EXPECT_LE(m[120], result.mTimestamp);
  EXPECT_GT(m[120] + kSecond, result.mTimestamp);
}

TEST_F(FrameCountersTest, ClosedWindowsAreHandedOutOnceThenTheRunningOne) {
  FrameController& frame = makeFrame();
  // The next snapshot time is the end of the running window, so one interval earlier is its start.
  const int64_t w0 = frame.getStreamPacket().getNextSnapshotTime() - kSecond;
  Clock clock{*this, frame, w0};
  clock.send(w0 + 10, 100);
  clock.send(w0 + 20, 300);
  clock.pass(w0 + 4 * kSecond + 5);  // window 0 with frames, three idle ones
  clock.send(w0 + 4 * kSecond + 7, 200);

  // The current totals cover closed windows only. The 200-byte frame in the running window is
  // missing from the 2 frames and 400 bytes, and id 120 keeps the first window's start.
  const CF::Result total = frame.getCurrentCounters();
  EXPECT_EQ((std::vector<int>{100, 110, 120, 170, 130, 140, 150, 160}), Ids(total.mCounters));
  auto t = AsMap(total.mCounters);
  EXPECT_EQ(2, t[100]);
  EXPECT_EQ(400, t[110]);
  EXPECT_EQ(w0, t[120]);
  // Ids 130 to 160 appear only once frames have been counted. Here they hold the two frames'
  // times, w0 + 10 and w0 + 20, and their sizes, 100 and 300.
  EXPECT_EQ(w0 + 10, t[130]);
  EXPECT_EQ(w0 + 20, t[140]);
  EXPECT_EQ(100, t[150]);
  EXPECT_EQ(300, t[160]);

  // The history holds four closed windows plus the running one. The interval frame counts are 2,
  // 0, 0, 0 and 1, while every cumulative entry stays at 2.
  const CF::History history = frame.getHistoryCounters();
  ASSERT_EQ(5u, history.mIntervalSnapshots.size());
  ASSERT_EQ(5u, history.mCumulativeSnapshots.size());
  for (size_t i = 0; i < 5; ++i) {
    auto interval = AsMap(history.mIntervalSnapshots[i]);
    auto cumulative = AsMap(history.mCumulativeSnapshots[i]);
    EXPECT_EQ(w0 + static_cast<int64_t>(i) * kSecond, interval[120]) << i;
    EXPECT_EQ(w0 + static_cast<int64_t>(i) * kSecond, cumulative[120]) << i;
    EXPECT_EQ(i == 0 ? 2 : i == 4 ? 1 : 0, interval[100]) << i;
    EXPECT_EQ(2, cumulative[100]) << i;  // closed windows only
  }
  // Windows without frames carry only four ids; the running window, which has a frame, carries all
  // eight.
  EXPECT_EQ(8u, history.mIntervalSnapshots.back().size());
  EXPECT_EQ(4u, history.mIntervalSnapshots[1].size());
  // A second read at once: only the running window in each list.
  const CF::History again = frame.getHistoryCounters();
  ASSERT_EQ(1u, again.mIntervalSnapshots.size());
  ASSERT_EQ(1u, again.mCumulativeSnapshots.size());
  EXPECT_EQ(w0 + 4 * kSecond, AsMap(again.mIntervalSnapshots[0])[120]);
  EXPECT_EQ(w0 + 4 * kSecond, AsMap(again.mCumulativeSnapshots[0])[120]);
  EXPECT_EQ(2, AsMap(again.mCumulativeSnapshots[0])[100]);
}

TEST_F(FrameCountersTest, RingCapacityBoundsTheHistory) {
  struct Case {
    long capacity;
    int windows;
    size_t stored;
    int firstIndex;  // of the oldest stored window
  } cases[] = {{6, 10, 6, 4}, {0, 3, 0, 0}, {2, 1, 1, 0}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.capacity);
    FrameController& frame = makeFrame();
    frame.setSnapshotBufferLength(c.capacity);
    const int64_t w0 = frame.getStreamPacket().getNextSnapshotTime() - kSecond;
    Clock clock{*this, frame, w0};
    for (int i = 0; i < c.windows; ++i) clock.send(w0 + i * kSecond + 1);
    clock.pass(w0 + c.windows * kSecond);
    const CF::History history = frame.getHistoryCounters();
    // The read appends the running window after the stored ones.
    ASSERT_EQ(c.stored + 1, history.mIntervalSnapshots.size());
    ASSERT_EQ(c.stored + 1, history.mCumulativeSnapshots.size());
    if (c.stored > 0) {
      EXPECT_EQ(w0 + c.firstIndex * kSecond, AsMap(history.mIntervalSnapshots[0])[120]);
      EXPECT_EQ(c.firstIndex + 1, AsMap(history.mCumulativeSnapshots[0])[100]);
    }
    // The last cumulative entry counts every frame sent, including frames in windows dropped from
    // the ring.
    EXPECT_EQ(c.windows, AsMap(history.mCumulativeSnapshots.back())[100]);
    frame.destroy();
  }
}

TEST_F(FrameCountersTest, ShrinkingKeepsTheOldestAndALongPauseCostsOneStep) {
  FrameController& frame = makeFrame();
  const int64_t w0 = frame.getStreamPacket().getNextSnapshotTime() - kSecond;
  Clock clock{*this, frame, w0};
  for (int i = 0; i < 5; ++i) clock.send(w0 + i * kSecond + 1);
  clock.pass(w0 + 5 * kSecond);
  // Shrinking to 2 keeps windows 0 and 1, which are the oldest, not the newest.
  frame.setSnapshotBufferLength(2);
  CF::History history = frame.getHistoryCounters();
  ASSERT_EQ(3u, history.mIntervalSnapshots.size());
  EXPECT_EQ(w0, AsMap(history.mIntervalSnapshots[0])[120]);
  EXPECT_EQ(w0 + kSecond, AsMap(history.mIntervalSnapshots[1])[120]);
  // With 1 ns windows a pause of ten seconds would be ten billion windows: only the newest
  // two are kept, and the running window starts where it should.
  frame.setSnapshotInterval(std::chrono::nanoseconds(1));
  const int64_t t = frame.getStreamPacket().getNextSnapshotTime();
  clock.pass(t + 10 * kSecond);
  // The window after the pause starts at t + 10 s and ends 1 ns later.
  EXPECT_EQ(t + 10 * kSecond + 1, frame.getStreamPacket().getNextSnapshotTime());
  EXPECT_EQ(t + 10 * kSecond, frame.getStreamPacket().getWindow().mTimestamp);
}

TEST_F(FrameCountersTest, ClearAndIntervalChangeDropCountsButNotTheBoundaries) {
  FrameController& frame = makeFrame();
  const int64_t w0 = frame.getStreamPacket().getNextSnapshotTime() - kSecond;
  Clock clock{*this, frame, w0};
  clock.send(w0 + 1);
  clock.pass(w0 + kSecond);
  clock.send(w0 + kSecond + 1);
  // Clearing drops the closed window and the running counts, but the running window keeps its
  // start at w0 + 1 s.
  frame.clearCounters();
  CF::Result result = frame.getCurrentCounters();
  EXPECT_EQ(0, AsMap(result.mCounters)[100]);
  EXPECT_EQ(w0 + kSecond, AsMap(result.mCounters)[120]);
  EXPECT_EQ(1u, frame.getHistoryCounters().mIntervalSnapshots.size());
  clock.send(w0 + kSecond + 2);
  // Changing the interval also zeroes the counts, and the new 500 ms window starts on a 500 ms
  // boundary.
  frame.setSnapshotInterval(std::chrono::milliseconds(500));
  result = frame.getCurrentCounters();
  EXPECT_EQ(0, AsMap(result.mCounters)[100]);
  EXPECT_EQ(500000000, AsMap(result.mCounters)[170]);
  EXPECT_EQ(0, AsMap(result.mCounters)[120] % 500000000);
}

TEST_F(FrameCountersTest, SizeDistributionCountsModifiedFramesUpTo8191) {
  FrameController& frame = makeFrame();
  CF::FrameSizeModifierResult result = frame.getSizeDistributionResult();
  // Buckets run from 1 to 8191 bytes and are present even while empty.
  ASSERT_EQ(8191u, result.mSizes.size());
  EXPECT_EQ(1, result.mSizes.begin()->first);
  EXPECT_EQ(8191, result.mSizes.rbegin()->first);
  Build(frame);  // without a size modifier: not in the distribution
  frame.setGrowingSizeModifier(8190, 8192, 1, 1);
  // Six builds produce 8190, 8191 and 8192 twice each. The two 8192-byte frames fall outside the
  // buckets.
  for (int i = 0; i < 6; ++i) Build(frame);
  result = frame.getSizeDistributionResult();
  ASSERT_EQ(8191u, result.mSizes.size());
  EXPECT_EQ(0, result.mSizes.at(100));
  EXPECT_EQ(2, result.mSizes.at(8190));
  EXPECT_EQ(2, result.mSizes.at(8191));
  EXPECT_EQ(0u, result.mSizes.count(8192));  // 8192-byte frames have no bucket
  frame.clearCounters();
  result = frame.getSizeDistributionResult();
  EXPECT_EQ(0, result.mSizes.at(8190));
  // After clearing, the counters carry the same four ids as a new frame.
  EXPECT_EQ(4u, result.mCounters.size());
}

struct GrowingCase {
  uint32_t minimum, maximum, step, repetitions;
  std::vector<uint16_t> sizes;
  uint16_t average;
};

TEST(GrowingSizeModifierTest, SizesAndAverage) {
  // Each size repeats `repetitions` times, and 0 acts as 1. A step that would pass the maximum
  // restarts at the minimum, so 60-70 by 20 and the huge step never leave 60. The average is taken
  // over the sizes visited and truncated: 60 and 61 give 60, and 100 to 8192 give 4146.
  const GrowingCase cases[] = {
      {60, 100, 20, 2, {60, 60, 80, 80, 100, 100, 60, 60}, 80},
      {60, 61, 1, 1, {60, 61, 60, 61}, 60},
      {60, 70, 20, 1, {60, 60, 60}, 60},
      {60, 100, 20, 0, {60, 80, 100, 60}, 80},
      {60, 8192, 4294967295u, 1, {60, 60}, 60},
      {100, 8192, 1, 1, {100, 101, 102}, 4146},
  };
  for (const GrowingCase& c : cases) {
    GrowingSizeModifier m(c.minimum, c.maximum, c.step, c.repetitions);
    std::vector<uint16_t> sizes;
    for (size_t i = 0; i < c.sizes.size(); ++i) sizes.push_back(m.getNextSize());
    EXPECT_EQ(c.sizes, sizes) << c.minimum << "-" << c.maximum << "/" << c.step;
    EXPECT_EQ(c.average, m.getAverageSize());
    EXPECT_EQ(c.minimum, m.getMinSize());
    EXPECT_EQ(c.maximum, m.getMaxSize());
  }
}

TEST_F(FrameCountersTest, RandomSizesStayInTheirBoundsAndReplaceAGrowingModifier) {
  FrameController& frame = makeFrame();
  frame.setGrowingSizeModifier(60, 100, 20, 1);
  mStream->setInterframeGap(std::chrono::microseconds(10));
  // This is the stream's average frame size while the growing modifier, whose own average is 80,
  // is installed.
  const double growing = mStream->getStream().calculateAverageFrameSize(false);
  frame.setRandomSizeModifier(60, 61);
  EXPECT_EQ(61u, frame.getStreamPacket().getSizeModifier()->getAverageSize());
  // Replacing the modifier shifts the stream average by 61 - 80. The random range 60 to 61
  // averages 61, where the growing modifier gives 60.
  EXPECT_EQ(growing - 80 + 61, mStream->getStream().calculateAverageFrameSize(false));
  std::map<size_t, int> seen;
  for (int i = 0; i < 200; ++i) ++seen[Build(frame).size()];
  // Over 200 builds, both bounds appear and no other size does.
  EXPECT_EQ(2u, seen.size());
  EXPECT_GT(seen[60], 0);
  EXPECT_GT(seen[61], 0);
}

}  // namespace
}  // namespace Testing
}  // namespace Calverin
