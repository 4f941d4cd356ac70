#pragma once

#include <chrono>
#include <cstdint>

namespace Calverin {

// A clock's time as whole nanoseconds since that clock's epoch, cut toward zero (exact for the
// clocks here, which count nanoseconds). Stamps, windows and rate limits count in these.
template <typename Clock, typename Duration>
inline std::int64_t NanosSinceEpoch(std::chrono::time_point<Clock, Duration> t) {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(t.time_since_epoch()).count();
}

// Now on the wall clock, in nanoseconds since 1970: the stamps clients read.
inline std::int64_t SystemNanosNow() { return NanosSinceEpoch(std::chrono::system_clock::now()); }

// Now on the steady clock: for intervals that must not jump when the wall clock is set.
inline std::int64_t SteadyNanosNow() { return NanosSinceEpoch(std::chrono::steady_clock::now()); }

// The wall-clock time of a nanosecond stamp, cut toward zero to the clock's tick.
inline std::chrono::system_clock::time_point SystemTimeFromNanos(std::int64_t nanos) {
  return std::chrono::system_clock::time_point(
      std::chrono::duration_cast<std::chrono::system_clock::duration>(std::chrono::nanoseconds(nanos)));
}

}  // namespace Calverin
