#pragma once

#include <Calverin/BasicSpinFlag.h>

#include <atomic>
#include <cstdint>

namespace Calverin {

// The packet engine's lock. A waiter gives up its core once every 1024 attempts: on a core
// shared with the holder, spinning only keeps the holder from finishing. Packet threads never
// sleep while holding one. It knows how many threads wait for it in lock() right now, so that
// a packet thread that takes it again at once can let them in first; and it counts every
// visit (a taking, or a try that failed), so that a packet thread giving way can tell when a
// waiter has been in or has given up, even if it has left again.
class SpinFlag : public BasicSpinFlag<SpinPolicy::YieldEvery<1024>> {
  using Base = BasicSpinFlag<SpinPolicy::YieldEvery<1024>>;

 public:
  void lock() noexcept {
    if (!Base::try_lock()) {
      // Counted only while waiting: a thread that got in after a wait is no waiter any more,
      // so its own release does not report itself.
      mWaiters.fetch_add(1, std::memory_order_seq_cst);
      Base::lock();
      mWaiters.fetch_sub(1, std::memory_order_relaxed);
    }
    countTaking();
  }
  bool try_lock() noexcept {
    if (Base::try_lock()) {
      countTaking();
      return true;
    }
    mFailedTries.fetch_add(1, std::memory_order_relaxed);
    return false;
  }
  // Releases the flag and tells whether another thread waits in lock() for it.
  bool unlock_reporting_waiters() noexcept {
    Base::unlock();
    // The release before the look: a waiter that counted itself after the look finds the flag free.
    std::atomic_thread_fence(std::memory_order_seq_cst);
    return mWaiters.load(std::memory_order_relaxed) != 0;
  }
  // How often a thread came for the flag (wrapping): took it, or tried and failed. Only its
  // changes mean anything.
  std::uint32_t getVisits() const noexcept {
    return mTakings.load(std::memory_order_relaxed) + mFailedTries.load(std::memory_order_relaxed);
  }

 private:
  // Written only by the holder, so no read-modify-write is needed.
  void countTaking() noexcept { mTakings.store(mTakings.load(std::memory_order_relaxed) + 1, std::memory_order_relaxed); }

  std::atomic<std::uint32_t> mTakings{0};
  std::atomic<std::uint32_t> mFailedTries{0};
  std::atomic<std::uint32_t> mWaiters{0};
};

}  // namespace Calverin
