#pragma once

#include <atomic>
#include <cstdint>
#include <thread>

#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>
#endif

namespace Calverin {

inline void CpuPause() {
#if defined(__x86_64__) || defined(__i386__)
  _mm_pause();
#endif
}

// When a waiter for a BasicSpinFlag gives up its core instead of pausing; `spins` counts its
// attempts from 1.
namespace SpinPolicy {
// Once every N attempts, pausing in between: for holders that keep the flag for a few
// pauses and rarely share the waiter's core.
template <unsigned N>
struct YieldEvery {
  static_assert(N > 0, "a yield every 0 attempts");
  static bool yieldNow(unsigned spins) noexcept { return spins % N == 0; }
};
// On every attempt from the N-th on, pausing before: for holders that may well share the
// waiter's core, where spinning longer only keeps the holder from finishing.
template <unsigned N>
struct YieldFrom {
  static bool yieldNow(unsigned spins) noexcept { return spins >= N; }
};
}  // namespace SpinPolicy

// A lock in one byte: 0 free, 1 held. A waiter pauses between attempts and, as `Policy`
// says, gives up its core now and then; it never sleeps in the kernel, so the holder's unlock
// costs no wake-up call. For sections of a few hundred
// nanoseconds whose holders never sleep while holding it. Lockable, so std::unique_lock and
// std::lock_guard work. Taking it acquires what the last holder released.
template <typename Policy>
class BasicSpinFlag {
 public:
  void lock() noexcept {
    std::uint8_t expected = 0;
    if (mFlag.compare_exchange_strong(expected, 1, std::memory_order_acquire, std::memory_order_relaxed)) return;
    unsigned spins = 0;
    while (mFlag.exchange(1, std::memory_order_acquire) != 0) {
      do {
        if (Policy::yieldNow(++spins)) {
          std::this_thread::yield();
        } else {
          CpuPause();
        }
      } while (mFlag.load(std::memory_order_relaxed) != 0);
    }
  }
  bool try_lock() noexcept {
    std::uint8_t expected = 0;
    return mFlag.compare_exchange_strong(expected, 1, std::memory_order_acquire, std::memory_order_relaxed);
  }
  void unlock() noexcept { mFlag.store(0, std::memory_order_release); }
  bool is_locked() const noexcept { return mFlag.load(std::memory_order_relaxed) != 0; }

 private:
  std::atomic<std::uint8_t> mFlag{0};
};

}  // namespace Calverin
