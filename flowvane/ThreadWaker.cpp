/*
 * Lets one thread sleep on the futex word mEpoch until a timeout passes or another thread advances
 * that word. The sleeper raises mSleeping before waiting. notify bumps the epoch and wakes only
 * when it sees that mark. The paired seq_cst fences mean the sleeper sees the new epoch, or the
 * notifier sees the mark.
 */
#include <Calverin/Engine/ThreadWaker.h>

#include <linux/futex.h>
#include <sys/syscall.h>
#include <time.h>
#include <unistd.h>

#include <climits>

namespace Calverin {
namespace {

// The futex word is the epoch itself: the kernel sleeps only while it still holds `value`.
long Futex(std::atomic<uint32_t>& word, int operation, uint32_t value, const timespec* timeout) {
  static_assert(sizeof(std::atomic<uint32_t>) == sizeof(uint32_t), "a futex is a plain 32-bit word");
  return syscall(SYS_futex, reinterpret_cast<uint32_t*>(&word), operation, value, timeout, nullptr, 0);
}

}  // namespace

void ThreadWaker::sleep(uint32_t epoch, int64_t nanoseconds) {
  // A zero or negative wait returns at once and is not counted in mSleeps.
  if (nanoseconds <= 0) return;
  mSleeping.store(1, std::memory_order_relaxed);
  std::atomic_thread_fence(std::memory_order_seq_cst);
  const timespec timeout{static_cast<time_t>(nanoseconds / 1000000000), static_cast<long>(nanoseconds % 1000000000)};
  Futex(mEpoch, FUTEX_WAIT_PRIVATE, epoch, &timeout);
  mSleeping.store(0, std::memory_order_relaxed);
  mSleeps.fetch_add(1, std::memory_order_relaxed);
}

void ThreadWaker::notify() {
  mEpoch.fetch_add(1, std::memory_order_acq_rel);
  std::atomic_thread_fence(std::memory_order_seq_cst);
  if (mSleeping.load(std::memory_order_relaxed)) Futex(mEpoch, FUTEX_WAKE_PRIVATE, INT_MAX, nullptr);
}

}  // namespace Calverin
