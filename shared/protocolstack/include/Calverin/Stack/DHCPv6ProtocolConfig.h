#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <limits>

namespace Calverin {
namespace Stack {

// How retransmission timeouts evolve: Fixed, the initial timeout and then the maximum timeout
// without variation; Exponential, doubling up to the maximum and randomised.
enum class DHCPv6RetransmissionPolicy : std::uint8_t { Fixed = 0, Exponential = 1 };

// The retransmission settings of one message kind. Written by the port's controller on the
// RPC thread while the stack thread reads them, so each is an atomic.
struct DHCPv6MessageTimers {
  DHCPv6MessageTimers(std::int64_t initialNs, std::int64_t maximumNs, std::uint32_t retries, std::int64_t durationNs)
      : mInitialTimeout(initialNs), mMaxTimeout(maximumNs), mMaxRetries(retries), mMaxDuration(durationNs) {}

  std::chrono::nanoseconds getInitialTimeout() const { return std::chrono::nanoseconds(mInitialTimeout.load()); }
  void setInitialTimeout(std::chrono::nanoseconds value) { mInitialTimeout = value.count(); }
  std::chrono::nanoseconds getMaxTimeout() const { return std::chrono::nanoseconds(mMaxTimeout.load()); }
  void setMaxTimeout(std::chrono::nanoseconds value) { mMaxTimeout = value.count(); }
  std::uint32_t getMaxRetries() const { return mMaxRetries.load(); }
  void setMaxRetries(std::uint32_t value) { mMaxRetries = value; }
  std::chrono::nanoseconds getMaxDuration() const { return std::chrono::nanoseconds(mMaxDuration.load()); }
  void setMaxDuration(std::chrono::nanoseconds value) { mMaxDuration = value.count(); }

  std::atomic<std::int64_t> mInitialTimeout;
  std::atomic<std::int64_t> mMaxTimeout;
  std::atomic<std::uint32_t> mMaxRetries;
  std::atomic<std::int64_t> mMaxDuration;  // 0: no limit
};

// The DHCPv6 client's settings. No exchange uses the Confirm and Inform groups: they are
// kept for the clients that set them. The transaction id is drawn once, when the
// configuration is made, and serves every message of the client's life.
struct DHCPv6ProtocolConfig {
  static constexpr std::int64_t Second = 1000000000;
  static constexpr std::int64_t NoLimit = std::numeric_limits<std::int64_t>::max();

  DHCPv6ProtocolConfig();

  DHCPv6MessageTimers mSolicit{1 * Second, 120 * Second, 65535, 30 * Second};
  DHCPv6MessageTimers mRequest{1 * Second, 30 * Second, 100, 30 * Second};
  DHCPv6MessageTimers mConfirm{1 * Second, 4 * Second, 65535, 10 * Second};
  DHCPv6MessageTimers mRenew{10 * Second, 600 * Second, 65535, NoLimit};
  DHCPv6MessageTimers mInform{1 * Second, 120 * Second, 65535, NoLimit};
  const std::uint32_t mTransactionId;
  std::atomic<std::uint8_t> mRetransmissionPolicy{static_cast<std::uint8_t>(DHCPv6RetransmissionPolicy::Exponential)};
  double mBackoffFactor = 2.0;
  // Read by the controller only: whether its end releases the lease.
  std::atomic<bool> mReleaseEnabled{true};
};

}  // namespace Stack
}  // namespace Calverin
