#pragma once

#include <atomic>
#include <cstdint>

namespace Calverin {

// Lets a packet thread sleep until another thread hands it work, or until a time runs out.
// The sleeper reads the epoch before it looks for work and sleeps on that epoch; whoever
// publishes work calls notify(), which moves the epoch on, so a notify between the look and
// the sleep ends the sleep at once. The system call is made only while the thread sleeps:
// an awake thread costs its notifiers one atomic addition and a fence.
class ThreadWaker {
 public:
  uint32_t epoch() const { return mEpoch.load(std::memory_order_acquire); }
  // Sleeps at most `nanoseconds` unless the epoch moved on since it was read.
  void sleep(uint32_t epoch, int64_t nanoseconds);
  void notify();
  // How often the thread slept here.
  uint64_t getSleeps() const { return mSleeps.load(std::memory_order_relaxed); }

 private:
  alignas(64) std::atomic<uint32_t> mEpoch{0};
  std::atomic<uint32_t> mSleeping{0};
  std::atomic<uint64_t> mSleeps{0};
};

}  // namespace Calverin
