#pragma once

#include <Calverin/Stack/RetransmissionPolicy.h>

#include <chrono>
#include <cstdint>
#include <ctime>

namespace Time {

// The bookkeeping of one request/response exchange that is retransmitted until answered:
// the timeout to wait after each transmission and whether one more is allowed. It
// schedules nothing; its owner sends, waits getTimeout() ms, then advances. One exchange:
//   Initialize, resetRetransmissionTimer; per transmission: isRetransmissionAllowed (stop
//   when false), send, wait getTimeout(), updateRetransmissionParameters.
// Durations come in as nanoseconds and are kept in milliseconds, rounded up. A maximum
// timeout of 0 sets no cap on the timeouts.
class RetransmissionTimer {
 public:
  RetransmissionTimer();
  RetransmissionTimer(std::chrono::nanoseconds initial, std::chrono::nanoseconds maximum, std::uint32_t retries,
                      std::chrono::nanoseconds maxDuration, const RetransmissionPolicy& policy, double factor);

  void Initialize(std::chrono::nanoseconds initial, std::chrono::nanoseconds maximum, std::uint32_t retries,
                  std::chrono::nanoseconds maxDuration, const RetransmissionPolicy& policy, double factor);

  // Starts an exchange: the first timeout, count 0, start time now.
  void resetRetransmissionTimer();
  std::uint64_t InitialTimeout();
  std::uint64_t getTimeout() const { return mCurrentTimeout; }
  // With N retransmissions, N + 1 transmissions in all (N + 1 computed in 32 bits).
  bool isRetransmissionAllowed() const;
  // Counts one transmission and computes the next timeout.
  void updateRetransmissionParameters();
  std::uint64_t NextTimeout();

  std::int64_t getElapsedTime() const;
  bool TimedOut() const;
  bool Retransmit() const;

  std::int64_t getInitialTimeout() const { return mInitialTimeout; }
  std::int64_t getMaximumTimeout() const { return mMaximumTimeout; }
  std::uint32_t getMaximumRetransmissions() const { return mMaximumRetransmissions; }
  std::int64_t getMaximumDuration() const { return mMaximumDuration; }
  std::uint32_t getTransmissionCount() const { return mTransmissionCount; }
  double getBaseTimeout() const { return mBaseTimeout; }

  // Milliseconds of a duration, rounded up (1 ns is 1 ms).
  static std::int64_t ToMilliseconds(std::chrono::nanoseconds duration);

 private:
  void reset(std::uint32_t (*draw)());

  std::int64_t mInitialTimeout = 0;
  std::uint32_t mMaximumRetransmissions = 0;
  std::int64_t mMaximumTimeout = 0;
  std::int64_t mMaximumDuration = 0;
  double mBackoffFactor = 1.0;
  double mBaseTimeout = 0.0;
  std::uint64_t mCurrentTimeout = 0;
  std::time_t mStartTime = 0;
  std::uint32_t mTransmissionCount = 0;
  std::uint16_t mPolicy = 0;
};

}  // namespace Time
