#include <Calverin/Stack/RetransmissionTimer.h>

#include <Calverin/Stack/SeededEngine.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>

namespace Time {

namespace {

constexpr double kRandomMax = 2147483647.0;

// The first timeout of an exchange draws from one generator, InitialTimeout from another.
std::uint32_t DrawForReset() {
  static Calverin::Stack::SeededEngine engine;
  return engine.upTo(2147483647u);
}

std::uint32_t DrawForInitialTimeout() {
  static Calverin::Stack::SeededEngine engine;
  return engine.upTo(2147483647u);
}

std::uint64_t Truncate(double milliseconds) {
  return static_cast<std::uint32_t>(static_cast<std::uint64_t>(std::floor(milliseconds)));
}

}  // namespace

std::int64_t RetransmissionTimer::ToMilliseconds(std::chrono::nanoseconds duration) {
  return std::chrono::ceil<std::chrono::milliseconds>(duration).count();
}

RetransmissionTimer::RetransmissionTimer() : mStartTime(std::time(nullptr)) {}

RetransmissionTimer::RetransmissionTimer(std::chrono::nanoseconds initial, std::chrono::nanoseconds maximum,
                                         std::uint32_t retries, std::chrono::nanoseconds maxDuration,
                                         const RetransmissionPolicy& policy, double factor) {
  Initialize(initial, maximum, retries, maxDuration, policy, factor);
}

void RetransmissionTimer::Initialize(std::chrono::nanoseconds initial, std::chrono::nanoseconds maximum,
                                     std::uint32_t retries, std::chrono::nanoseconds maxDuration,
                                     const RetransmissionPolicy& policy, double factor) {
  mInitialTimeout = ToMilliseconds(initial);
  mMaximumTimeout = ToMilliseconds(maximum);
  mMaximumRetransmissions = retries;
  mMaximumDuration = ToMilliseconds(maxDuration);
  mBackoffFactor = factor;
  mPolicy = policy.getFlags();
  mBaseTimeout = 0.0;
  mCurrentTimeout = 0;
  mTransmissionCount = 0;
  mStartTime = std::time(nullptr);
}

void RetransmissionTimer::reset(std::uint32_t (*draw)()) {
  mBaseTimeout = static_cast<double>(mInitialTimeout);
  // The first timeout is IRT + RAND x IRT, RAND uniform in [-0.1, 0.1] (RFC 8415 §15). The
  // Solicit's rule that this RAND be positive (RFC 8415 §18.2.1) is not applied.
  if (mPolicy & RetransmissionPolicy::Randomize)
    mCurrentTimeout = Truncate(mBaseTimeout * (0.9 + 0.2 * draw() / kRandomMax));
  else
    mCurrentTimeout = Truncate(mBaseTimeout);
  mTransmissionCount = 0;
  mStartTime = std::time(nullptr);
}

void RetransmissionTimer::resetRetransmissionTimer() { reset(&DrawForReset); }

std::uint64_t RetransmissionTimer::InitialTimeout() {
  reset(&DrawForInitialTimeout);
  return mCurrentTimeout;
}

bool RetransmissionTimer::isRetransmissionAllowed() const {
  // MRC counts retransmissions after the first message, and an MRC of 0 allows that first one
  // only, where RFC 8415 §15 reads 0 as no limit. An MRD of 0 sets no time limit, as there.
  if (mTransmissionCount >= static_cast<std::uint32_t>(mMaximumRetransmissions + 1u)) return false;
  if (mMaximumDuration == 0) return true;
  return std::time(nullptr) - mStartTime <= mMaximumDuration / 1000;
}

void RetransmissionTimer::updateRetransmissionParameters() {
  ++mTransmissionCount;
  const bool exponential = (mPolicy & RetransmissionPolicy::ExponentialBackoff) != 0;
  // A maximum timeout of 0 sets no upper limit (RFC 3315 section 14): the exponential
  // back-off grows without cap and the fixed policy keeps the initial timeout.
  const bool capped = mMaximumTimeout != 0;
  // RT = factor x RTprev (2 by default, RFC 8415 §15), bounded by MRT.
  if (exponential)
    mBaseTimeout = capped ? std::min(static_cast<double>(mMaximumTimeout), mBaseTimeout * mBackoffFactor)
                          : mBaseTimeout * mBackoffFactor;
  else if (capped)
    mBaseTimeout = static_cast<double>(mMaximumTimeout);
  if (mPolicy & RetransmissionPolicy::Randomize) {
    // Near the cap the factor only shrinks, so the timeout never exceeds the maximum by much.
    // (RFC 8415 §15 draws MRT + RAND x MRT there, up to 10% above MRT.)
    const double low = exponential && capped && mMaximumTimeout < 1.1 * mBaseTimeout ? 0.8 : 0.9;
    const double m = 0.2 * static_cast<double>(::random()) / kRandomMax + low;
    mCurrentTimeout = Truncate(m * mBaseTimeout);
  } else {
    mCurrentTimeout = Truncate(mBaseTimeout);
  }
}

std::uint64_t RetransmissionTimer::NextTimeout() {
  updateRetransmissionParameters();
  return mCurrentTimeout;
}

std::int64_t RetransmissionTimer::getElapsedTime() const { return std::time(nullptr) - mStartTime; }

bool RetransmissionTimer::TimedOut() const {
  return static_cast<std::uint64_t>(std::max<std::int64_t>(0, getElapsedTime() * 1000)) > mCurrentTimeout;
}

bool RetransmissionTimer::Retransmit() const {
  if (mTransmissionCount >= static_cast<std::uint32_t>(mMaximumRetransmissions + 1u)) return false;
  if (mMaximumDuration == 0) return true;
  return mMaximumDuration >= getElapsedTime() * 1000;
}

}  // namespace Time
