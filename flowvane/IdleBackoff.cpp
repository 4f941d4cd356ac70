#include <Calverin/Engine/IdleBackoff.h>

#include <Calverin/Engine/SpinFlag.h>

#include <algorithm>
#include <chrono>
#include <thread>

namespace Calverin {

void IdleBackoff::onIdle(ThreadWaker& waker, uint32_t epoch, int64_t limit) {
  if (!mEnabled) return;
  // A notified thread with no work due soon sleeps at once: whatever hands it work wakes it,
  // and woken it gets the scheduler's wake-up preemption. Polling and yielding would only take
  // turns, on a core they share, with the thread that has the work (the stack thread that
  // answers the frames it delivers, say), and delay it.
  if (mNotified && limit > kFirstSleep) {
    waker.sleep(epoch, std::min(mSleep, limit));
    mSleep = std::min(2 * mSleep, mLongestSleep);
    return;
  }
  if (mIdlePasses < kPollingPasses) {
    ++mIdlePasses;
    CpuPause();
    return;
  }
  if (mIdlePasses < kPollingPasses + kYieldingPasses || limit <= 0) {
    if (mIdlePasses < kPollingPasses + kYieldingPasses) ++mIdlePasses;
    std::this_thread::yield();
    return;
  }
  waker.sleep(epoch, std::min(mSleep, limit));
  mSleep = std::min(2 * mSleep, mLongestSleep);
}

void IdleBackoff::onInactive(ThreadWaker& waker, uint32_t epoch, int64_t limit) {
  if (mEnabled && mNotified) {
    waker.sleep(epoch, std::min(limit, mLongestSleep));
    return;
  }
  std::this_thread::sleep_for(std::chrono::milliseconds(1));
}

}  // namespace Calverin
