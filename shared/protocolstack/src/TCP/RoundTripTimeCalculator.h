#pragma once

#include <algorithm>
#include <chrono>

namespace Calverin {
namespace Stack {
namespace TCP {

// The smoothed round-trip time (1.5 s until measured) and the time-out derived from it.
struct RoundTripTimeCalculator {
  // RFC 793 §3.7's estimator (ALPHA = 15/16, BETA = 2) rather than RFC 6298's SRTT and RTTVAR:
  // there is no variance term. The 1.5 s start makes the first time-out 3 s, RFC 1122's initial
  // RTO (RFC 6298 §2.1 lowered it to 1 s).
  std::chrono::nanoseconds mRoundTripTime = std::chrono::milliseconds(1500);
  std::chrono::nanoseconds mMinimum;
  std::chrono::nanoseconds mMaximum;

  RoundTripTimeCalculator(std::chrono::nanoseconds minimum, std::chrono::nanoseconds maximum)
      : mMinimum(minimum), mMaximum(maximum) {}

  // clamp(2 x smoothed, lower, upper): raised to the lower bound first, then cut.
  std::chrono::nanoseconds getTimeout() const { return std::min(mMaximum, std::max(mMinimum, 2 * mRoundTripTime)); }
  // False for a sample of zero or less, which leaves the estimate.
  bool update(std::chrono::nanoseconds sample) {
    if (sample.count() <= 0) return false;
    mRoundTripTime = std::chrono::nanoseconds((15 * mRoundTripTime.count() + sample.count()) / 16);
    return true;
  }
};

}  // namespace TCP
}  // namespace Stack
}  // namespace Calverin
