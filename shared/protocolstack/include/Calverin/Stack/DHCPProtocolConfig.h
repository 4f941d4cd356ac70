#pragma once

#include <Calverin/Stack/DHCPOptions.h>

#include <atomic>
#include <chrono>
#include <cstdint>

namespace Calverin {
namespace Stack {

// How retransmission timeouts evolve: Fixed, every timeout the phase's initial timeout;
// Exponential, doubling up to 64 s and randomised.
enum class DHCPRetransmissionPolicy : std::uint8_t { Fixed = 0, Exponential = 1 };

// The DHCPv4 client's settings. The scalar settings are written by the port's controller
// on the RPC thread while the stack thread may read them, so each is an atomic: a reader
// sees either the old or the new value. The options set and the transaction id belong to
// the stack thread (the id is drawn once, when the configuration is made).
struct DHCPProtocolConfig {
  DHCPProtocolConfig();

  std::chrono::nanoseconds getInitialDiscoverTimeout() const { return std::chrono::nanoseconds(mInitialDiscoverTimeout.load()); }
  void setInitialDiscoverTimeout(std::chrono::nanoseconds value) { mInitialDiscoverTimeout = value.count(); }
  std::chrono::nanoseconds getInitialRequestTimeout() const { return std::chrono::nanoseconds(mInitialRequestTimeout.load()); }
  void setInitialRequestTimeout(std::chrono::nanoseconds value) { mInitialRequestTimeout = value.count(); }

  std::atomic<std::int64_t> mInitialDiscoverTimeout{1000000000};
  std::atomic<std::int32_t> mMaximumDiscoverRetries{5};
  std::atomic<std::int64_t> mInitialRequestTimeout{1000000000};
  std::atomic<std::int32_t> mMaximumRequestRetries{5};
  std::atomic<bool> mReleaseEnabled{true};
  std::atomic<bool> mBroadcastEnabled{false};
  std::atomic<std::uint8_t> mRetransmissionPolicy{static_cast<std::uint8_t>(DHCPRetransmissionPolicy::Fixed)};
  // What every DISCOVER, REQUEST, RENEW and REBIND is made from; the makers add to it.
  DHCPOptions mOptions;
  const std::uint32_t mTransactionId;
};

}  // namespace Stack
}  // namespace Calverin
