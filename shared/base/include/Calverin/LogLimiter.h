#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>

namespace Calverin {

// Caps log lines that received frames or packets trigger: at most kBurst lines
// in each window of kWindow; the rest of the window is dropped. Lock-free, so
// packet threads may ask it; under a race a line more or less may pass.
class LogLimiter {
 public:
  static constexpr uint32_t kBurst = 10;
  static constexpr std::chrono::seconds kWindow{10};

  static bool Allow(LogLimiter& limiter) { return limiter.allow(); }

  // Starts a fresh window at the next line (tests that count lines use it).
  void reset() {
    mWindow.store(-1, std::memory_order_relaxed);
    mCount.store(0, std::memory_order_relaxed);
  }

  bool allow() {
    const int64_t now = std::chrono::duration_cast<std::chrono::seconds>(
                            std::chrono::steady_clock::now().time_since_epoch())
                            .count();
    const int64_t window = now / kWindow.count();
    int64_t current = mWindow.load(std::memory_order_relaxed);
    if (current != window && mWindow.compare_exchange_strong(current, window)) {
      mCount.store(0, std::memory_order_relaxed);
    }
    return mCount.fetch_add(1, std::memory_order_relaxed) < kBurst;
  }

 private:
  std::atomic<int64_t> mWindow{-1};
  std::atomic<uint32_t> mCount{0};
};

}  // namespace Calverin
