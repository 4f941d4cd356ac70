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

// The packet engine's lock: one byte, 0 free, 1 held, 2 held while another thread
// waits. A waiter pauses between attempts and, after a while, gives up its core: on a
// core shared with the holder, spinning only keeps the holder from finishing. Packet
// threads never sleep while holding one. Lockable, so std::unique_lock works.
class SpinFlag {
 public:
  void lock() noexcept {
    uint8_t expected = 0;
    if (mFlag.compare_exchange_strong(expected, 1, std::memory_order_acquire, std::memory_order_relaxed)) return;
    unsigned spins = 0;
    while (mFlag.exchange(2, std::memory_order_acquire) != 0) {
      do {
        if (++spins % kSpinsBeforeYield == 0) {
          std::this_thread::yield();
        } else {
          CpuPause();
        }
      } while (mFlag.load(std::memory_order_relaxed) != 0);
    }
  }
  bool try_lock() noexcept {
    uint8_t expected = 0;
    return mFlag.compare_exchange_strong(expected, 1, std::memory_order_acquire, std::memory_order_relaxed);
  }
  void unlock() noexcept { mFlag.store(0, std::memory_order_release); }
  // Releases the flag and tells whether another thread waited for it meanwhile, so a
  // holder that takes it again at once can let the waiter in first.
  bool unlock_reporting_waiters() noexcept { return mFlag.exchange(0, std::memory_order_release) == 2; }
  bool is_locked() const noexcept { return mFlag.load(std::memory_order_relaxed) != 0; }

 private:
  static constexpr unsigned kSpinsBeforeYield = 1024;
  std::atomic<uint8_t> mFlag{0};
};

}  // namespace Calverin
