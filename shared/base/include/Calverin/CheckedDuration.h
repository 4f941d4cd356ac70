#pragma once

#include <boost/optional.hpp>

#include <chrono>
#include <cmath>
#include <cstdint>
#include <limits>
#include <ratio>
#include <type_traits>

namespace Calverin {

// A count of `From` units (as a client sends it) in the finer unit `To`, or none when that
// does not fit To's representation: std::chrono's own conversion multiplies without a check.
//   CheckedDuration<std::chrono::nanoseconds>(std::chrono::milliseconds(value))
template <typename To, typename Rep, typename Period>
boost::optional<To> CheckedDuration(std::chrono::duration<Rep, Period> from) {
  using Factor = std::ratio_divide<Period, typename To::period>;
  static_assert(Factor::den == 1, "only conversions to a finer or equal unit are checked");
  typename To::rep count = 0;
  if (__builtin_mul_overflow(from.count(), Factor::num, &count)) return boost::none;
  return To(count);
}

// `a` plus `b`, or none when the sum does not fit std::int64_t.
inline boost::optional<std::int64_t> CheckedSum(std::int64_t a, std::int64_t b) {
  std::int64_t sum = 0;
  if (__builtin_add_overflow(a, b, &sum)) return boost::none;
  return sum;
}

// `a` plus `b`, held at the end of std::int64_t that the sum passes: times that only grow
// (a next send time, a deadline) stay at "never" rather than wrap into the past.
inline std::int64_t SaturatingSum(std::int64_t a, std::int64_t b) {
  std::int64_t sum = 0;
  if (__builtin_add_overflow(a, b, &sum))
    return b > 0 ? std::numeric_limits<std::int64_t>::max() : std::numeric_limits<std::int64_t>::min();
  return sum;
}

// `value` truncated toward zero to a whole number, held at the ends of std::int64_t, and 0 for
// NaN: a client's double of any size converts without the undefined cast of a huge one.
inline std::int64_t SaturatingInteger(double value) {
  if (std::isnan(value)) return 0;
  // 2^63 is exact as a double; every double below it truncates into range.
  if (value >= 9223372036854775808.0) return std::numeric_limits<std::int64_t>::max();
  if (value <= -9223372036854775808.0) return std::numeric_limits<std::int64_t>::min();
  return static_cast<std::int64_t>(value);
}

// The time `wait` after `t` (before it for a negative wait), held at the clock's ends: a
// client's wait of any size is a valid deadline, the largest one meaning "never".
template <typename Clock, typename Duration>
std::chrono::time_point<Clock, Duration> SaturatingDeadline(std::chrono::time_point<Clock, Duration> t,
                                                            Duration wait) {
  static_assert(std::is_same<typename Duration::rep, std::int64_t>::value, "64-bit clock ticks");
  return std::chrono::time_point<Clock, Duration>(
      Duration(SaturatingSum(t.time_since_epoch().count(), wait.count())));
}

}  // namespace Calverin
