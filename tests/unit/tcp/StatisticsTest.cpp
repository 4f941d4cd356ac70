/*
 * Tests drive TCPSessionStats through snap_a_shot at chosen wall-clock times. They check that
 * cumulative and interval snapshots align to interval starts, fill skipped intervals, stay within
 * the buffer capacity and drain through consumeIntervalSnapshotHistory. The last test checks a
 * TestSocket's rate limit through sizeWithRateLimit and socket_read. Every test reads and writes
 * member fields directly.
 */
#include <Calverin/Stack/TCPSessionStats.h>

#include "TCPTestBed.h"

#include <gtest/gtest.h>

using namespace Calverin;
using namespace Calverin::Stack;
using namespace Calverin::Testing;

namespace {
// The cast truncates toward zero, so At(10.3) is 10,300,000,000 ns past the epoch; fractional
// arguments let a test land in the middle of an interval.
std::chrono::system_clock::time_point At(double seconds) {
  return std::chrono::system_clock::time_point(
      std::chrono::nanoseconds(static_cast<std::int64_t>(seconds * 1e9)));
}
constexpr std::int64_t kSecond = 1000000000;
}  // namespace

TEST(TCPSessionStatsTest, IntervalsCloseOnTheNextEvent) {
  TCPSessionStats stats;
  const Internal in;
  // The first snapshot at 10.3 s is stamped with the start of its one-second interval, 10 s.
  stats.snap_a_shot(in, At(10.3));
  ASSERT_EQ(stats.mCumulativeSnapshots.size(), 1u);
  EXPECT_EQ(stats.mCumulativeSnapshot->timestamp, 10 * kSecond);
  EXPECT_EQ(stats.mIntervalSnapshot->duration, kSecond);
  stats.mCumulativeSnapshot->segmentsSent = 5;
  stats.mIntervalSnapshot->segmentsSent = 5;
  stats.mIntervalSnapshot->synSent = 1;
  // Moving from 10.3 s to 13.7 s must leave intervals 10, 11, 12 and 13, four in all; the three
  // new ones start with zero segmentsSent and kMax as RTT minimum, while synSent is expected to
  // stay 1.
  stats.snap_a_shot(in, At(13.7));
  ASSERT_EQ(stats.mIntervalSnapshots.size(), 4u);
  EXPECT_EQ(stats.mCumulativeSnapshot->timestamp, 13 * kSecond);
  EXPECT_EQ(stats.mCumulativeSnapshot->segmentsSent, 5);
  for (std::size_t i = 1; i < 4; ++i) {
    EXPECT_EQ(stats.mIntervalSnapshots[i].segmentsSent, 0);
    EXPECT_EQ(stats.mIntervalSnapshots[i].synSent, 1);
    EXPECT_EQ(stats.mIntervalSnapshots[i].roundTripTimeMinimum, TCPSnapshot::kMax);
  }
  // With the default history of six, reaching 20.1 s keeps only the intervals 15 to 20.
  stats.snap_a_shot(in, At(20.1));
  EXPECT_EQ(stats.mIntervalSnapshots.size(), 6u);
  EXPECT_EQ(stats.mIntervalSnapshots.front().timestamp, 15 * kSecond);
  std::vector<TCPSnapshot> out;
  // The second call yields one snapshot, not seven, so out is replaced, not appended to; only the
  // open interval stays behind, and the current pointer must still address it.
  stats.consumeIntervalSnapshotHistory(in, out);
  EXPECT_EQ(out.size(), 6u);
  EXPECT_EQ(out.back().timestamp, 20 * kSecond);
  EXPECT_EQ(stats.mIntervalSnapshots.size(), 1u);
  stats.consumeIntervalSnapshotHistory(in, out);
  EXPECT_EQ(out.size(), 1u);
  EXPECT_EQ(stats.mIntervalSnapshot, &stats.mIntervalSnapshots.back());
}

TEST(TCPSessionStatsTest, LongIdleTimeClosesInOneBoundedStep) {
  TCPSessionStats stats(std::chrono::milliseconds(1), 6);
  const Internal in;
  stats.snap_a_shot(in, At(1.0));
  stats.mCumulativeSnapshot->payloadBytesSent = 42;
  // Three days is 259,200,000 one-millisecond intervals, yet only six snapshots may remain,
  // 1,000,000 ns apart, and the cumulative count of 42 carries into the newest.
  stats.snap_a_shot(in, At(1.0 + 3 * 86400));  // three days of 1 ms intervals
  EXPECT_EQ(stats.mCumulativeSnapshots.size(), 6u);
  EXPECT_EQ(stats.mCumulativeSnapshot->timestamp, (1 + 3 * 86400) * kSecond);
  EXPECT_EQ(stats.mCumulativeSnapshot->payloadBytesSent, 42);
  for (std::size_t i = 1; i < 6; ++i)
    EXPECT_EQ(stats.mCumulativeSnapshots[i].timestamp - stats.mCumulativeSnapshots[i - 1].timestamp, 1000000);
}

TEST(TCPSessionStatsTest, AShorterHistoryKeepsItsNewestSnapshots) {
  TCPSessionStats stats;
  const Internal in;
  stats.snap_a_shot(in, At(10.5));
  stats.snap_a_shot(in, At(15.5));
  ASSERT_EQ(stats.mCumulativeSnapshots.size(), 6u);
  // Shrinking to two keeps the newest pair, 14 s and 15 s, in both buffers.
  stats.setBufferCapacity(in, 2);
  ASSERT_EQ(stats.mCumulativeSnapshots.size(), 2u);
  ASSERT_EQ(stats.mIntervalSnapshots.size(), 2u);
  // The open snapshot stays the current one.
  EXPECT_EQ(stats.mCumulativeSnapshot->timestamp, 15 * kSecond);
  EXPECT_EQ(stats.mIntervalSnapshot->timestamp, 15 * kSecond);
  EXPECT_EQ(stats.mCumulativeSnapshots.front().timestamp, 14 * kSecond);
  // A failed resize must leave the buffer as it was, capacity 2 included.
  EXPECT_THROW(stats.setBufferCapacity(in, static_cast<std::size_t>(-1)), std::length_error);
  EXPECT_EQ(stats.mCumulativeSnapshots.capacity(), 2u);
}

TEST(TCPSocketImplTest, TokenBucket) {
  TestSocket socket(1000000, 8000);
  std::chrono::system_clock::time_point now = At(100);
  socket.mClock = &now;
  const Internal in;
  // The timings below match a credit of 8000 bytes per second: 1460 bytes take 182,500 µs to earn
  // back, and one microsecond less gives 0.
  EXPECT_EQ(socket.sizeWithRateLimit(in, 1460), 1460u);
  std::uint8_t buffer[1460];
  std::uint32_t sum = 0;
  EXPECT_EQ(socket.socket_read(in, buffer, 1460, now, sum, false), 1460u);
  EXPECT_EQ(socket.mCredit, 0);
  now += std::chrono::microseconds(182499);
  EXPECT_EQ(socket.sizeWithRateLimit(in, 1460), 0u);
  EXPECT_TRUE(socket.mRateLimited);
  now += std::chrono::microseconds(1);
  EXPECT_EQ(socket.sizeWithRateLimit(in, 1460), 1460u);
  EXPECT_FALSE(socket.mRateLimited);
  socket.socket_read(in, buffer, 1460, now, sum, false);
  now += std::chrono::hours(1);
  // An hour idle yields 32000, not an hour's accrual, so credit stops growing at a cap.
  EXPECT_EQ(socket.sizeWithRateLimit(in, 1460), 32000u);
  // After the end of data nothing is read.
  socket.mEndOfData = true;
  // Once mEndOfData is set, a read returns 0 and leaves mLastReadTime untouched.
  const auto lastRead = socket.mLastReadTime;
  EXPECT_EQ(socket.socket_read(in, buffer, 1460, now, sum, false), 0u);
  EXPECT_EQ(socket.mLastReadTime, lastRead);
}
