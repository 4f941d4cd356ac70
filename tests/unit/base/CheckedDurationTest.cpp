/*
 * Tests the saturating helpers. They cover an int64 sum clamped to the type's range, a
 * steady_clock deadline clamped at the clock's ends, and a double-to-int64 conversion that
 * truncates toward zero.
 */
#include <Calverin/CheckedDuration.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <cstdint>
#include <limits>

namespace Calverin {
namespace {

constexpr std::int64_t kMax = std::numeric_limits<std::int64_t>::max();
constexpr std::int64_t kMin = std::numeric_limits<std::int64_t>::min();

TEST(CheckedDurationTest, SaturatingSumHoldsAtTheEndItPasses) {
  struct Case {
    std::int64_t a, b, sum;
  };
  // kMax + kMin is -1 with no overflow, so only sums that really leave the range are clamped.
  for (const Case& c : {Case{1, 2, 3}, Case{kMax, 1, kMax}, Case{kMax, kMax, kMax}, Case{kMin, -1, kMin},
                        Case{kMin, kMin, kMin}, Case{kMax, kMin, -1}, Case{-5, kMax, kMax - 5}}) {
    EXPECT_EQ(SaturatingSum(c.a, c.b), c.sum) << c.a << " + " << c.b;
  }
}

TEST(CheckedDurationTest, SaturatingDeadlineStaysOnTheClock) {
  using Clock = std::chrono::steady_clock;
  using std::chrono::nanoseconds;
  const Clock::time_point t(nanoseconds(1000));
  EXPECT_EQ(SaturatingDeadline(t, nanoseconds(5)), Clock::time_point(nanoseconds(1005)));
  EXPECT_EQ(SaturatingDeadline(t, nanoseconds(kMax)), Clock::time_point::max());
  EXPECT_EQ(SaturatingDeadline(t, nanoseconds(kMin)), Clock::time_point(nanoseconds(kMin + 1000)));
  // A deadline already at min plus a negative offset stays at min instead of wrapping.
  EXPECT_EQ(SaturatingDeadline(Clock::time_point::min(), nanoseconds(-1)), Clock::time_point::min());
}

TEST(CheckedDurationTest, SaturatingIntegerTruncatesEveryDouble) {
  struct Case {
    double value;
    std::int64_t whole;
  };
  const double inf = std::numeric_limits<double>::infinity();
  // NaN becomes 0. 2^63 is one past kMax and clamps, while 9223372036854774784 is 2^63 minus 1024,
  // the largest double below it, and converts exactly.
  for (const Case& c : {Case{2.9, 2}, Case{-2.9, -2}, Case{0.5, 0}, Case{std::nan(""), 0}, Case{inf, kMax},
                        Case{-inf, kMin}, Case{1e300, kMax}, Case{-1e300, kMin}, Case{9223372036854775808.0, kMax},
                        Case{-9223372036854775808.0, kMin}, Case{9223372036854774784.0, 9223372036854774784}}) {
    EXPECT_EQ(SaturatingInteger(c.value), c.whole) << c.value;
  }
}

}  // namespace
}  // namespace Calverin
