#pragma once

#include <Calverin/Engine/ThreadWaker.h>

#include <cstdint>
#include <limits>

namespace Calverin {

// How a packet thread waits after a pass that found nothing to do. On a core of its own it
// does not wait: it polls on. On a core it shares with other threads of the plan, polling
// would keep those from running, so it backs off: it polls a few more passes (work often
// follows at once), then gives way to the other threads for a few passes, then sleeps,
// briefly at first and longer while nothing comes, up to a bound. Each sleep ends early when
// the thread's waker is notified, so a back end or a controller that hands it work wakes it
// at once. A thread that every source of its work notifies may sleep long, and sleeps at once
// unless work is known to be due within its first sleep (a stream's next frame); one whose
// work comes unannounced (frames of a NIC) sleeps a millisecond at most.
class IdleBackoff {
 public:
  static constexpr unsigned kPollingPasses = 64;
  static constexpr unsigned kYieldingPasses = 16;
  static constexpr int64_t kFirstSleep = 20000;               // nanoseconds
  static constexpr int64_t kLongestUnannouncedSleep = 1000000;  // nanoseconds
  static constexpr int64_t kLongestNotifiedSleep = 20000000;    // nanoseconds

  IdleBackoff(bool enabled, bool notified)
      : mEnabled(enabled),
        mNotified(notified),
        mLongestSleep(notified ? kLongestNotifiedSleep : kLongestUnannouncedSleep) {}

  bool isEnabled() const { return mEnabled; }
  // A pass found work: the next idle pass starts waiting afresh.
  void onWork() {
    mIdlePasses = 0;
    mSleep = kFirstSleep;
  }
  // A pass found nothing. `epoch` is the waker's epoch read before the pass looked for work;
  // `limit` bounds a sleep (nanoseconds until work is known to be due).
  void onIdle(ThreadWaker& waker, uint32_t epoch, int64_t limit = std::numeric_limits<int64_t>::max());
  // The queue has nothing to serve at all. A thread sleeps a millisecond, as it always has;
  // a notified thread on a shared core sleeps until it is notified, at most until `limit`.
  void onInactive(ThreadWaker& waker, uint32_t epoch, int64_t limit);

 private:
  bool mEnabled;
  bool mNotified;
  int64_t mLongestSleep;
  unsigned mIdlePasses = 0;
  int64_t mSleep = kFirstSleep;
};

}  // namespace Calverin
