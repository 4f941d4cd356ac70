/*
 * Exercises HTTPSessionStats, which sorts sent bytes, received bytes and latency samples into
 * fixed-length intervals aligned to multiples of the interval duration. Each interval has an
 * interval snapshot and a cumulative snapshot that carries totals forward, and both histories keep
 * only the newest entries up to the history length. Counting at a later time first closes every
 * interval passed in between, and snap_a_shot does the same without counting anything. The tests
 * read the member fields directly and pass a single shared Internal token.
 */
#include <Calverin/Stack/HTTPSessionStats.h>

#include <gtest/gtest.h>

#include <stdexcept>
#include <vector>

using namespace Calverin::Stack;

namespace {

using Clock = std::chrono::system_clock;
using Snapshot = HTTPSessionStats::Snapshot;
const Internal in;

// Converts seconds to a clock time point through nanoseconds, truncating; Ns gives the same count
// as a plain integer for comparing snapshot fields.
Clock::time_point At(double seconds) {
  return Clock::time_point(std::chrono::nanoseconds(static_cast<std::int64_t>(seconds * 1e9)));
}
std::int64_t Ns(double seconds) { return static_cast<std::int64_t>(seconds * 1e9); }

}  // namespace

TEST(HTTPStatsTest, IntervalsAlignAndCloseWithCarriedTotals) {
  HTTPSessionStats stats(std::chrono::seconds(1), 6);
  // A first count at 10.3 s opens the interval starting at 10 s, and the session start time is
  // aligned to that boundary too.
  stats.countSent(in, At(10.3), 100, true);
  ASSERT_EQ(stats.mCumulativeSnapshots.size(), 1u);
  EXPECT_EQ(stats.mStartTime, Ns(10));
  EXPECT_EQ(stats.mIntervalSnapshot->timestamp, Ns(10));
  EXPECT_EQ(stats.mIntervalSnapshot->duration, Ns(1));
  // Counting at 13.7 s closes the intervals starting at 10, 11 and 12 and opens the one at 13,
  // giving four cumulative snapshots.
  stats.countReceived(in, At(13.7), 63, 37);
  EXPECT_EQ(stats.mCumulativeSnapshots.size(), 4u);
  EXPECT_EQ(stats.mIntervalSnapshot->timestamp, Ns(13));
  // The interval starting at 11 s saw nothing, while the cumulative snapshot at 12 s still carries
  // the 100 bytes sent at 10.3 s.
  EXPECT_EQ(stats.mIntervalSnapshots[1].headerBytesSent, 0);
  EXPECT_EQ(stats.mCumulativeSnapshots[2].headerBytesSent, 100);
  EXPECT_EQ(stats.mCumulativeSnapshot->headerBytesSent, 100);
  EXPECT_EQ(stats.mCumulativeSnapshot->payloadBytesReceived, 37);
  EXPECT_EQ(stats.mCumulativeSnapshot->firstSentTime, Ns(10.3));
  // The current interval has received data but has not sent any, so its first-sent time stays 0
  // while the cumulative one keeps 10.3 s.
  EXPECT_EQ(stats.mIntervalSnapshot->firstSentTime, 0);
  EXPECT_EQ(stats.mIntervalSnapshot->firstReceivedTime, Ns(13.7));

  // Ten more intervals keep the six newest; a day of idle time closes in one bounded step.
  stats.snap_a_shot(in, At(23.5));
  // Closing up to 23 s would give 14 snapshots; only the six newest, from 18 to 23 s, remain.
  EXPECT_EQ(stats.mCumulativeSnapshots.size(), 6u);
  EXPECT_EQ(stats.mCumulativeSnapshot->timestamp, Ns(23));
  EXPECT_EQ(stats.mCumulativeSnapshots.front().timestamp, Ns(18));
  stats.snap_a_shot(in, At(86400 + 23.5));
  EXPECT_EQ(stats.mCumulativeSnapshot->timestamp, Ns(86400 + 23));
  EXPECT_EQ(stats.mCumulativeSnapshot->headerBytesSent, 100);
  // After the jump of a day, the six kept snapshots are still exactly one interval apart.
  for (std::size_t i = 1; i < stats.mCumulativeSnapshots.size(); ++i)
    EXPECT_EQ(stats.mCumulativeSnapshots[i].timestamp - stats.mCumulativeSnapshots[i - 1].timestamp, Ns(1));
}

TEST(HTTPStatsTest, LatencySamplesIncludingZero) {
  HTTPSessionStats stats(std::chrono::seconds(1), 6);
  const Clock::time_point r = At(5.5);
  // Latencies of 100, 300 and 200 ns give a mean of 200 and squared deviations of 10000 + 10000 +
  // 0 = 20000.
  for (int latency : {100, 300, 200}) stats.countLatency(in, r - std::chrono::nanoseconds(latency), r);
  const Snapshot& s = *stats.mIntervalSnapshot;
  EXPECT_EQ(s.latencyMinimum, 100);
  EXPECT_EQ(s.latencyMaximum, 300);
  EXPECT_EQ(s.latencySamples, 3);
  EXPECT_EQ(s.latencyCount, 3);
  EXPECT_DOUBLE_EQ(s.latencyMean, 200.0);
  EXPECT_DOUBLE_EQ(s.latencySquares, 20000.0);

  // A first sample of 0 ns is a sample: the next one widens the range instead of replacing it.
  HTTPSessionStats zero(std::chrono::seconds(1), 6);
  zero.countLatency(in, r, r);
  zero.countLatency(in, r - std::chrono::nanoseconds(50), r);
  EXPECT_EQ(zero.mCumulativeSnapshot->latencyMinimum, 0);
  EXPECT_EQ(zero.mCumulativeSnapshot->latencyMaximum, 50);
}

TEST(HTTPStatsTest, ConsumingAndResizingTheHistories) {
  HTTPSessionStats stats(std::chrono::seconds(1), 6);
  // Snaps at 1.1 s and then at 4.1 s leave interval snapshots for 1, 2, 3 and 4 s.
  stats.snap_a_shot(in, At(1.1));
  stats.snap_a_shot(in, At(4.1));
  std::vector<Snapshot> out;
  stats.consumeIntervalSnapshotHistory(in, out);
  ASSERT_EQ(out.size(), 4u);
  EXPECT_EQ(out.back().timestamp, Ns(4));
  // Consuming replaces the contents of out rather than adding to them; one interval snapshot is
  // still left in the history.
  stats.consumeIntervalSnapshotHistory(in, out);
  EXPECT_EQ(out.size(), 1u);
  EXPECT_EQ(stats.mIntervalSnapshots.size(), 1u);

  stats.snap_a_shot(in, At(8.1));
  EXPECT_EQ(stats.mCumulativeSnapshots.size(), 6u);
  stats.setSnapshotHistoryLength(in, 2);
  ASSERT_EQ(stats.mCumulativeSnapshots.size(), 2u);
  EXPECT_EQ(stats.mCumulativeSnapshot->timestamp, Ns(8));
  EXPECT_EQ(stats.getSnapshotHistoryLength(in), 2);
  // A negative length is refused with length_error and the length set before stays in force.
  EXPECT_THROW(stats.setSnapshotHistoryLength(in, -1), std::length_error);
  EXPECT_EQ(stats.getSnapshotHistoryLength(in), 2);

  // Changing the duration cuts the cumulative history to one entry; the open interval keeps 1 s
  // until the next snap starts a 2 s one.
  stats.setSnapshotIntervalDuration(in, std::chrono::seconds(2));
  EXPECT_EQ(stats.mCumulativeSnapshots.size(), 1u);
  EXPECT_EQ(stats.mIntervalSnapshot->duration, Ns(1));
  stats.snap_a_shot(in, At(8.5));
  EXPECT_EQ(stats.mIntervalSnapshot->duration, Ns(2));
  EXPECT_EQ(stats.mCumulativeSnapshot->duration, Ns(2));
}
