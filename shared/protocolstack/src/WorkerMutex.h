#pragma once

#include <immintrin.h>

#include <atomic>
#include <thread>

namespace Calverin {
namespace Stack {

// Guards a worker's timed-task table. Whoever schedules a task and the worker handing due
// ones over hold it for a few hundred nanoseconds at a time, so a waiter spins (pausing) for
// a short while, then gives up its core between attempts (the holder may share it): a
// std::mutex would put the waiter to sleep in the kernel, and each such sleep costs the
// holder a wake-up call that dwarfs the work under the lock. Lockable.
class WorkerMutex {
 public:
  void lock() noexcept {
    unsigned spins = 0;
    while (mLocked.exchange(true, std::memory_order_acquire)) {
      do {
        if (++spins < kSpinsBeforeYield) {
          _mm_pause();
        } else {
          std::this_thread::yield();
        }
      } while (mLocked.load(std::memory_order_relaxed));
    }
  }
  void unlock() noexcept { mLocked.store(false, std::memory_order_release); }

 private:
  static constexpr unsigned kSpinsBeforeYield = 100;
  std::atomic<bool> mLocked{false};
};

}  // namespace Stack
}  // namespace Calverin
