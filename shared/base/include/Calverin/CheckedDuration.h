#pragma once

#include <boost/optional.hpp>

#include <chrono>
#include <cstdint>
#include <ratio>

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

}  // namespace Calverin
