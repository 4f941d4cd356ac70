#pragma once

#include <atomic>
#include <cstdint>

#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>
#endif

namespace Calverin {

inline void CpuPause() {
#if defined(__x86_64__) || defined(__i386__)
  _mm_pause();
#endif
}

// The packet engine's lock: one byte taken by exchanging 1 until the old
// value is 0, pausing between attempts, and released by storing 0. Packet
// threads never sleep while holding one. Lockable, so std::unique_lock works.
class SpinFlag {
 public:
  void lock() noexcept {
    while (mFlag.exchange(1, std::memory_order_acquire) != 0) {
      do {
        CpuPause();
      } while (mFlag.load(std::memory_order_relaxed) != 0);
    }
  }
  bool try_lock() noexcept { return mFlag.exchange(1, std::memory_order_acquire) == 0; }
  void unlock() noexcept { mFlag.store(0, std::memory_order_release); }
  bool is_locked() const noexcept { return mFlag.load(std::memory_order_relaxed) != 0; }

 private:
  std::atomic<uint8_t> mFlag{0};
};

}  // namespace Calverin
