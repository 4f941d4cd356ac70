/*
 * Checks the snapshot clock and interval totals. The clock aligns interval starts down to a
 * multiple of the interval length. Each at() call first passes every interval that has ended to
 * the Close callback, then returns the interval now open. A limit caps how many empty intervals
 * are reported after a long pause. addIntervalCounters sums counters into a total but takes gauges
 * from the newest interval only.
 */
#include "Applications/HTTP/HTTPMultiSnapshot.h"
#include "Applications/HTTP/HTTPMultiSnapshotClock.h"

#include <gtest/gtest.h>

#include <vector>

using namespace Calverin::Stack;

namespace {

using Clock = std::chrono::system_clock;
constexpr std::int64_t kSecond = 1000000000;

// Nanoseconds since the clock's epoch, so interval alignment can be checked on whole-second
// values.
Clock::time_point At(std::int64_t ns) { return Clock::time_point(std::chrono::nanoseconds(ns)); }

// The callback writes mTCPSessions into each snapshot before storing a copy. This shows the
// callback may modify the closed interval, and that the change does not carry into the next one.
struct Recorder {
  std::vector<HTTPMultiSnapshot> closed;
  HTTPMultiSnapshotClock::Close close() {
    return [this](HTTPMultiSnapshot& s, std::int64_t) {
      s.mTCPSessions = 7;
      closed.push_back(s);
    };
  }
};

}  // namespace

// A start at 1000.3 s aligns down to 1000 s. The at() call 100 ns later stays in that interval and
// closes nothing, so the increment lands in it. At 1002.5 s, the intervals starting at 1000 s and
// 1001 s close and the one at 1002 s opens.
TEST(MultiSnapshotClock, AlignsIntervalsAndClosesTheDueOnes) {
  HTTPMultiSnapshotClock clock;
  const std::int64_t t0 = 1000 * kSecond + 300000000;
  const HTTPMultiSnapshot& first = clock.start(At(t0), std::chrono::seconds(1));
  EXPECT_EQ(first.mTimestamp, 1000 * kSecond);
  EXPECT_EQ(first.mIntervalDuration, kSecond);
  EXPECT_EQ(first.mRxPayload.mDuration, kSecond);
  Recorder r;
  clock.at(At(t0 + 100), r.close()).mConnectionAttempts++;
  EXPECT_TRUE(r.closed.empty());
  // 2.5 intervals after the start of the current one: it and one empty interval close.
  HTTPMultiSnapshot& third = clock.at(At(1000 * kSecond + 2500000000), r.close());
  ASSERT_EQ(r.closed.size(), 2u);
  EXPECT_EQ(r.closed[0].mConnectionAttempts, 1);
  EXPECT_EQ(r.closed[0].mTCPSessions, 7u);
  EXPECT_EQ(r.closed[1].mTimestamp, 1001 * kSecond);
  EXPECT_EQ(r.closed[1].mConnectionAttempts, 0);
  EXPECT_EQ(third.mTimestamp, 1002 * kSecond);
  EXPECT_EQ(third.mTCPSessions, 0u);
}

// With 1 ms intervals, the open interval starts 0.4 ms before "later". The first closed snapshot
// is the one opened at 50 s. The three empty ones are those just before the current interval, at
// 3, 2 and 1 ms back. The gauge mFinished carries into the new interval.
TEST(MultiSnapshotClock, ALongPauseReportsOnlyTheNewestEmptyIntervals) {
  HTTPMultiSnapshotClock clock;
  clock.setEmptyLimit(3);
  clock.start(At(50 * kSecond), std::chrono::milliseconds(1));
  clock.current().mFinished = 1;
  Recorder r;
  // A million intervals later: the open one and three empty ones, not a million.
  const std::int64_t later = 50 * kSecond + 1000000 * 1000000LL + 400000;
  HTTPMultiSnapshot& now = clock.at(At(later), r.close());
  ASSERT_EQ(r.closed.size(), 4u);
  EXPECT_EQ(r.closed[0].mTimestamp, 50 * kSecond);
  EXPECT_EQ(r.closed[3].mTimestamp, later - 400000 - 1000000);
  EXPECT_EQ(r.closed[2].mTimestamp, later - 400000 - 2000000);
  EXPECT_EQ(now.mTimestamp, later - 400000);
  EXPECT_EQ(now.mFinished, 1);
}

// Bytes and round-trip sums add up (300 + 100 + 200 + 50 = 650, over 4 samples). First and last
// take the earliest and latest times. Duration and the total's own timestamp are not summed. The
// gauges end at zero because "quiet" is added last.
TEST(MultiSnapshot, AddsIntervalsIntoATotal) {
  HTTPMultiSnapshot total;
  total.mTimestamp = 5;
  HTTPMultiSnapshot a;
  a.resetCounters(kSecond);
  a.mRxPayload.add(100, 10);
  a.mRxPayload.add(50, 20);
  a.addRoundTripTime(300);
  a.addRoundTripTime(100);
  a.addRoundTripTime(200);
  a.mConnectionAttempts = 2;
  a.mConnectionsAlive = 2;
  a.mStates[4] = 2;
  HTTPMultiSnapshot b;
  b.resetCounters(kSecond);
  b.mFinished = 1;
  b.mRxPayload.add(1, 30);
  b.addRoundTripTime(50);
  b.mConnectionAttempts = 1;
  HTTPMultiSnapshot quiet;
  quiet.resetCounters(kSecond);
  for (const HTTPMultiSnapshot* s : {&a, &b, &quiet}) total.addIntervalCounters(*s);
  EXPECT_EQ(total.mTimestamp, 5);
  EXPECT_EQ(total.mRxPayload.mBytes, 151);
  EXPECT_EQ(total.mRxPayload.mFirst, 10);
  EXPECT_EQ(total.mRxPayload.mLast, 30);
  EXPECT_EQ(total.mRxPayload.mDuration, kSecond);
  EXPECT_EQ(total.mRoundTripMinimum, 50);
  EXPECT_EQ(total.mRoundTripMaximum, 300);
  EXPECT_EQ(total.mRoundTripSum, 650);
  EXPECT_EQ(total.mRoundTripCount, 4);
  EXPECT_EQ(total.mConnectionAttempts, 3);
  // Gauges come from the newest interval.
  EXPECT_EQ(total.mConnectionsAlive, 0);
  EXPECT_EQ(total.mStates[4], 0u);
  EXPECT_EQ(total.mFinished, 0);
}
