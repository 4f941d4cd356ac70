/*
 * Tests what TriggerController reports as frames reach its Trigger. It checks which counter
 * entries each reading holds and in what order, the latency and size distributions, the ring of
 * closed-window snapshots and how the buffer length trims it, clearing, and capture readback.
 * Frames are built and handed to the trigger with the fixture helpers at receive times the test
 * chooses. Windows are closed explicitly with CloseWindowsAt, so results depend on those times and
 * not on a receive thread. Readings identify entries by numeric id and are checked with Ids and
 * ValueOf.
 */
#include "TriggerFixture.h"

#include <cmath>
#include <string>
#include <vector>

namespace Calverin {
namespace {

using namespace Testing;
using std::chrono::nanoseconds;
namespace C = Communication;

// Nanoseconds per second, the default snapshot interval.
constexpr std::int64_t kSecond = 1000000000;

using TriggerResultsTest = TriggerFixture;

TEST_F(TriggerResultsTest, ReadingsOfAnIdleTriggerHoldOnlyTheEntriesThatNeedNoFrame) {
  // With no frame yet, every reading holds only its frame-independent entries. The distribution
  // has 1000 zero buckets, the size map is empty, and each history holds the open window alone.
  TriggerController& t = TriggerController::CreateLatencyDistributionTracker(port());
  const std::int64_t before = NowNs();
  const auto basic = t.getCurrentCounters();
  EXPECT_EQ(Ids(basic.mCounters), (std::vector<int>{100, 110, 120, 170}));
  EXPECT_EQ(ValueOf(basic.mCounters, 170), kSecond);
  // The window start, not the time of the reading.
  EXPECT_EQ(ValueOf(basic.mCounters, 120) % kSecond, 0);
  EXPECT_GE(basic.mTimestamp, before);
  EXPECT_EQ(Ids(t.getCurrentLatencyCounters().mCounters), (std::vector<int>{100, 110, 120, 220, 210}));
  EXPECT_EQ(Ids(t.getCurrentOutOfSequenceCounters().mCounters), (std::vector<int>{100, 110, 120, 190, 170, 180}));
  const auto tracker = t.getLatencyDistributionCounters();
  EXPECT_EQ(Ids(tracker.mCounters), (std::vector<int>{100, 110, 120, 220, 230, 240, 250, 260, 270, 280}));
  EXPECT_EQ(tracker.mBuckets, std::vector<long>(1000, 0));
  const auto sizes = t.getSizeDistributionCounters();
  EXPECT_EQ(Ids(sizes.mCounters), (std::vector<int>{100, 110, 120, 170, 180}));
  EXPECT_TRUE(sizes.mSizes.empty());
  const auto history = t.getHistoryCounters();
  ASSERT_EQ(history.mIntervalSnapshots.size(), 1u);
  ASSERT_EQ(history.mCumulativeSnapshots.size(), 1u);
  EXPECT_EQ(Ids(history.mIntervalSnapshots[0]), (std::vector<int>{100, 110, 120, 170}));
}

TEST_F(TriggerResultsTest, CountedFramesAddTheirEntriesInTheWireOrder) {
  TriggerController& t = TriggerController::CreateLatencyTracker(port());
  // TimeTag stores (receivedAt - latency) / 10, so a multiple of 10 for both values reads back
  // exactly. For example, at = 1000000000120 with latency 1500 stores 99999999862, and
  // 1000000000120 - 999999998620 gives back 1500.
  const std::int64_t at = NowNs() / 10 * 10;  // whole tens: latencies stay exact
  // A latency of 0 ns is a sample like any other: it must stay the minimum.
  const std::vector<std::pair<std::size_t, std::int64_t>> frames = {{64, 0}, {100, 3000}, {80, 1500}};
  // Each frame arrives in its own group, all at the same time.
  for (const auto& f : frames) {
    Bytes frame = Frame(f.first);
    TimeTag(frame, 8, at, f.second);
    Receive(t.getTrigger(), {frame}, at);
  }
  const auto latency = t.getCurrentLatencyCounters().mCounters;
  // Entries 130 to 200 appear once frames exist; in this reading 210 stays last, as in the idle
  // one.
  EXPECT_EQ(Ids(latency), (std::vector<int>{100, 110, 120, 220, 130, 140, 150, 160, 170, 190, 180, 200, 210}));
  EXPECT_EQ(ValueOf(latency, 100), 3);
  // 64 + 100 + 80 = 244 bytes.
  EXPECT_EQ(ValueOf(latency, 110), 244);
  // Entry 130 equals the receive time shared by all three frames.
  EXPECT_EQ(ValueOf(latency, 130), at);
  EXPECT_EQ(ValueOf(latency, 150), 64);
  EXPECT_EQ(ValueOf(latency, 160), 100);
  EXPECT_EQ(ValueOf(latency, 170), 0);
  EXPECT_EQ(ValueOf(latency, 190), 3000);
  EXPECT_EQ(ValueOf(latency, 180), 1500);
  // Deviations from the mean of 1500 are -1500, 0 and 1500. Their squares sum to 4,500,000, which
  // divided by n - 1 = 2 gives 2,250,000, whose root is 1500.
  EXPECT_EQ(ValueOf(latency, 200), 1500);  // sample standard deviation of 0, 1500, 3000
  EXPECT_EQ(ValueOf(latency, 210), 0);
  // The other readings add the frame entries 130 to 160, each in its own order.
  EXPECT_EQ(Ids(t.getCurrentCounters().mCounters), (std::vector<int>{100, 110, 120, 170, 130, 140, 150, 160}));
  EXPECT_EQ(Ids(t.getCurrentOutOfSequenceCounters().mCounters),
            (std::vector<int>{100, 110, 120, 190, 130, 140, 150, 160, 170, 180}));
  EXPECT_EQ(Ids(t.getLatencyDistributionCounters().mCounters),
            (std::vector<int>{100, 110, 120, 220, 230, 240, 250, 260, 270, 280, 130, 140, 150, 160, 170, 190, 180, 200}));
}

TEST_F(TriggerResultsTest, LatenciesFallIntoBucketsBelowAboveOrNowhere) {
  TriggerController& t = TriggerController::CreateLatencyDistributionTracker(port());
  t.setLatencyDistributionRange(nanoseconds(0), nanoseconds(1999));  // 1000 buckets of 1 ns
  const std::int64_t at = NowNs() / 10 * 10;  // whole tens: latencies stay exact
  // In 1000 one-ns buckets: 100 lands in bucket 100, and 1500 is below the 1999 maximum but past
  // the last bucket. 2500 counts as above the maximum, and -20 counts as below the minimum and
  // becomes the minimum latency.
  for (std::int64_t latency : {100, 1500, 2500, -20}) {
    Bytes frame = Frame(64);
    TimeTag(frame, 8, at, latency);
    Receive(t.getTrigger(), {frame}, at);
  }
  const auto result = t.getLatencyDistributionCounters();
  ASSERT_EQ(result.mBuckets.size(), t.getBucketCount());
  EXPECT_EQ(result.mBuckets[100], 1);
  long inBuckets = 0;
  for (long count : result.mBuckets) inBuckets += count;
  EXPECT_EQ(inBuckets, 1);  // 1500 ns lies beyond the last bucket but inside the range
  EXPECT_EQ(ValueOf(result.mCounters, C::Latency::Tracker::PacketCountBelowMinimum), 1);
  EXPECT_EQ(ValueOf(result.mCounters, C::Latency::Tracker::PacketCountAboveMaximum), 1);
  EXPECT_EQ(ValueOf(result.mCounters, C::Latency::Tracker::Resolution), -1);
  EXPECT_EQ(ValueOf(result.mCounters, C::Latency::Tracker::MinimumLatency), -20);

  // A new range clears the distribution only.
  t.setLatencyDistributionRange(nanoseconds(0), nanoseconds(500));
  // The new range gives 500 empty buckets and resets the above-maximum count, while all 4 samples
  // stay counted.
  const auto after = t.getLatencyDistributionCounters();
  EXPECT_EQ(after.mBuckets, std::vector<long>(500, 0));
  EXPECT_EQ(ValueOf(after.mCounters, C::Latency::Tracker::PacketCountAboveMaximum), 0);
  EXPECT_EQ(ValueOf(after.mCounters, C::Latency::Tracker::PacketCount), 4);
}

TEST_F(TriggerResultsTest, SizesAreCountedByLengthWithTheEdgesOutside) {
  TriggerController& t = TriggerController::CreateSizeDistributionTracker(port());
  const std::int64_t at = NowNs();
  // 60 and 8192 are kept by exact length, while 59 and 8193 only raise the below and above counts.
  Receive(t.getTrigger(), {Frame(59), Frame(60), Frame(60), Frame(8192), Frame(8193)}, at);
  const auto result = t.getSizeDistributionCounters();
  EXPECT_EQ(Ids(result.mCounters), (std::vector<int>{100, 110, 120, 170, 180, 130, 140, 150, 160}));
  EXPECT_EQ(ValueOf(result.mCounters, C::SizeDistribution::PacketCountBelowMinimum), 1);
  EXPECT_EQ(ValueOf(result.mCounters, C::SizeDistribution::PacketCountAboveMaximum), 1);
  EXPECT_EQ(result.mSizes, (std::map<int, long>{{60, 2}, {8192, 1}}));

  // Clearing drops the size map and the frame entries, and entry 170 returns to 0.
  t.clearCounters();
  const auto cleared = t.getSizeDistributionCounters();
  EXPECT_TRUE(cleared.mSizes.empty());
  EXPECT_EQ(Ids(cleared.mCounters), (std::vector<int>{100, 110, 120, 170, 180}));
  EXPECT_EQ(ValueOf(cleared.mCounters, 170), 0);
}

TEST_F(TriggerResultsTest, HistoryReadsShareTheRingsOfClosedWindows) {
  TriggerController& t = TriggerController::CreateLatencyTracker(port());
  // Times inside the trigger's own windows, so that no boundary passes unplanned.
  const std::int64_t openStart = WindowStart(t.getTrigger());
  // One frame just after the open window starts. Closing at 3 s + 1 ns past the start ends the
  // windows starting at +0, +1 and +2 s, leaving four snapshots, the last of them the open window
  // at +3 s.
  Receive(t.getTrigger(), {Frame(64)}, openStart + 1);
  CloseWindowsAt(t.getTrigger(), openStart + 3 * kSecond + 1);  // three window ends pass

  const auto history = t.getHistoryCounters();
  ASSERT_EQ(history.mIntervalSnapshots.size(), 4u);
  ASSERT_EQ(history.mCumulativeSnapshots.size(), 4u);
  for (std::size_t i = 0; i < 4; ++i) {
    EXPECT_EQ(ValueOf(history.mIntervalSnapshots[i], 120), openStart + static_cast<long>(i) * kSecond);
    EXPECT_EQ(ValueOf(history.mCumulativeSnapshots[i], 120), openStart + static_cast<long>(i) * kSecond);
  }
  // The window with the frame, then idle windows whose totals still count it.
  EXPECT_EQ(history.mIntervalSnapshots[0].size(), 8u);
  EXPECT_EQ(history.mIntervalSnapshots[1].size(), 4u);
  EXPECT_EQ(history.mCumulativeSnapshots[1].size(), 8u);

  // Consumed for every family: the latency history now holds the open window only.
  const auto latency = t.getLatencyHistoryCounters();
  EXPECT_EQ(latency.mIntervalSnapshots.size(), 1u);
  EXPECT_EQ(latency.mCumulativeSnapshots.size(), 1u);
  EXPECT_EQ(t.getOutOfSequenceHistoryCounters().mIntervalSnapshots.size(), 1u);
}

TEST_F(TriggerResultsTest, BufferLengthKeepsTheNewestOnCloseAndTheOldestOnShrink) {
  TriggerController& t = TriggerController::CreateBasicCounter(port());
  const std::int64_t first = WindowStart(t.getTrigger());
  const auto starts = [](const C::Trigger::History& h) {
    std::vector<long> out;
    for (const auto& map : h.mIntervalSnapshots) out.push_back(ValueOf(map, 120));
    return out;
  };

  // With room for 2 closed windows, closing five keeps the newest two (+3 and +4 s) plus the open
  // window at +5 s.
  t.setSnapshotBufferLength(2);
  CloseWindowsAt(t.getTrigger(), first + 5 * kSecond + 1);
  EXPECT_EQ(starts(t.getHistoryCounters()),
            (std::vector<long>{first + 3 * kSecond, first + 4 * kSecond, first + 5 * kSecond}));

  // The ring grows to 6, and closing +5 to +10 s leaves those six closed windows. Shrinking to 2
  // then keeps the oldest two, +5 and +6, plus the open window at +11 s.
  t.setSnapshotBufferLength(6);
  CloseWindowsAt(t.getTrigger(), first + 11 * kSecond + 1);
  t.setSnapshotBufferLength(2);
  EXPECT_EQ(starts(t.getHistoryCounters()),
            (std::vector<long>{first + 5 * kSecond, first + 6 * kSecond, first + 11 * kSecond}));
}

TEST_F(TriggerResultsTest, ALongSilenceClosesItsWindowsInBoundedTime) {
  TriggerController& t = TriggerController::CreateBasicCounter(port());
  t.setSnapshotInterval(nanoseconds(1));
  Receive(t.getTrigger(), {Frame(64)}, NowNs());
  // Ten thousand seconds of 1 ns windows: one by one this would not end.
  const std::int64_t later = NowNs() + 10000 * kSecond;
  // About 10^13 windows end here, yet the history holds 6 closed windows plus the open one. Their
  // starts are 1 ns apart and end at `later`, each closed window is empty, and the cumulative
  // total still counts the single frame.
  CloseWindowsAt(t.getTrigger(), later);
  const auto history = t.getHistoryCounters();
  ASSERT_EQ(history.mIntervalSnapshots.size(), 7u);
  for (std::size_t i = 1; i < 7; ++i) {
    EXPECT_EQ(ValueOf(history.mIntervalSnapshots[i], 120) - ValueOf(history.mIntervalSnapshots[i - 1], 120), 1);
    EXPECT_EQ(ValueOf(history.mIntervalSnapshots[i], 100), 0);
  }
  EXPECT_EQ(ValueOf(history.mIntervalSnapshots[6], 120), later);
  EXPECT_EQ(ValueOf(history.mCumulativeSnapshots[6], 100), 1);
}

TEST_F(TriggerResultsTest, ClearCountersEmptiesHistoriesAndCountsButKeepsTheSettings) {
  TriggerController& t = TriggerController::CreateSequenceTracker(port());
  t.setSnapshotBufferLength(4);
  const std::int64_t now = NowNs();
  Bytes a = Frame(64), b = Frame(64);
  SequenceTag(a, 8, 5);
  SequenceTag(b, 8, 3);
  // Sequence 5 and then 3 in one group: the second counts once as out of sequence.
  Receive(t.getTrigger(), {a, b}, now);
  CloseWindowsAt(t.getTrigger(), now + 2 * kSecond);
  EXPECT_EQ(ValueOf(t.getCurrentOutOfSequenceCounters().mCounters, C::OutOfSequence::OutOfSequenceCount), 1);

  // Clearing leaves only the open window, with cumulative entries back to the idle set and entry
  // 170 at 0. The buffer length and interval are kept.
  t.clearCounters();
  const auto history = t.getOutOfSequenceHistoryCounters();
  ASSERT_EQ(history.mIntervalSnapshots.size(), 1u);
  EXPECT_EQ(Ids(history.mCumulativeSnapshots[0]), (std::vector<int>{100, 110, 120, 190, 170, 180}));
  EXPECT_EQ(ValueOf(history.mCumulativeSnapshots[0], 170), 0);
  EXPECT_EQ(t.getSnapshotBufferLength(), 4);
  EXPECT_EQ(t.getSnapshotInterval(), std::chrono::seconds(1));
}

TEST_F(TriggerResultsTest, CaptureReadsBackTheFramesItKept) {
  TriggerController& basic = TriggerController::CreateBasicCounter(port());
  // A trigger without capture throws, with different messages, on status and frame reads, while
  // start, stop and clear do not throw.
  EXPECT_EQ(WhatOf<std::runtime_error>([&] { basic.getCaptureStatus(); }), "This trigger does not have capture");
  EXPECT_EQ(WhatOf<std::runtime_error>([&] { basic.getCaptureFrames(0, 1); }), "This trigger does not have a capture");
  EXPECT_NO_THROW(basic.startCapture());
  EXPECT_NO_THROW(basic.stopCapture());
  EXPECT_NO_THROW(basic.clearCapture());

  TriggerController& t = TriggerController::CreateCapture(port());
  auto status = t.getCaptureStatus();
  // Values follow the key order, so index 0 is the packet count, 1 the byte count, 3 the duration
  // and 4 the state.
  EXPECT_EQ(status.mKeys, (std::vector<C::Capture::StatusInfoId>{C::Capture::PacketCount, C::Capture::ByteCount,
                                                                  C::Capture::ErrorCount, C::Capture::Duration,
                                                                  C::Capture::State}));
  EXPECT_EQ(status.mValues[0], 0);
  EXPECT_EQ(status.mValues[4], 2);

  const std::int64_t at = NowNs();
  Receive(t.getTrigger(), {Frame(64, 1)}, at);  // not running yet: not kept
  t.startCapture();
  EXPECT_EQ(t.getCaptureStatus().mValues[4], 3);
  // The first byte marks each frame so contents differ. The first two arrive at +10 ns and the
  // third at +20 ns.
  const std::vector<Bytes> frames = {Frame(64, 2), Frame(1514, 3), Frame(60, 4)};
  Receive(t.getTrigger(), {frames[0], frames[1]}, at + 10);
  Receive(t.getTrigger(), {frames[2]}, at + 20);
  status = t.getCaptureStatus();
  EXPECT_EQ(status.mValues[0], 3);
  // The byte count sums the kept lengths: 64 + 1514 + 60 = 1638.
  EXPECT_EQ(status.mValues[1], 64 + 1514 + 60);

  // Each row gives an offset, a count and the indexes of the frames expected. An offset at or past
  // the end, or a negative offset, returns nothing, and a count of -1 reads to the end.
  struct Read {
    std::int64_t offset, count;
    std::vector<std::size_t> expected;
  } reads[] = {
      {0, 100, {0, 1, 2}},
      {0, 100, {0, 1, 2}},  // reading keeps the frames
      {1, 1, {1}},
      {1, -1, {1, 2}},  // an enormous count reads what is there
      {3, 10, {}},
      {-1, 5, {}},
  };
  for (const Read& r : reads) {
    SCOPED_TRACE(std::to_string(r.offset) + "+" + std::to_string(r.count));
    const auto result = t.getCaptureFrames(r.offset, r.count);
    EXPECT_GE(result.mTimestamp, at);
    ASSERT_EQ(result.mFrames.size(), r.expected.size());
    for (std::size_t i = 0; i < r.expected.size(); ++i) {
      const std::size_t k = r.expected[i];
      EXPECT_EQ(result.mFrames[i].mBytes, frames[k]);
      // Each frame keeps the time of the group it arrived in.
      EXPECT_EQ(result.mFrames[i].mTimestamp, at + (k < 2 ? 10 : 20));
    }
  }

  t.stopCapture();
  // After stop the state returns to 2 and the duration stays fixed between reads.
  const long stopped = t.getCaptureStatus().mValues[3];
  EXPECT_EQ(t.getCaptureStatus().mValues[4], 2);
  EXPECT_EQ(t.getCaptureStatus().mValues[3], stopped);
  // Clearing empties the frames and resets the packet count.
  t.clearCapture();
  EXPECT_EQ(t.getCaptureStatus().mValues[0], 0);
  EXPECT_TRUE(t.getCaptureFrames(0, 10).mFrames.empty());
}

}  // namespace
}  // namespace Calverin
