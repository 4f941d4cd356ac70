#pragma once

#include <Calverin/Stack/Internal.h>
#include <Calverin/Stack/MembershipClock.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <utility>

namespace Calverin {
namespace Stack {

// One cancellable timer of a membership layer. Arming schedules a task that holds a
// generation and a weak guard of the timer's owner; a task of an older generation, or one
// whose owner is gone, does nothing. At most one task is live: re-arming to a later time keeps
// the live task, which on firing early arms itself again for the new time, so a flood of
// queries that keeps pushing a timer out leaves one queued task, not one per query.
// Stack thread only.
class MembershipTimer {
 public:
  using TimePoint = MembershipClock::TimePoint;
  using Action = std::function<void(Internal)>;

  MembershipTimer() = default;
  MembershipTimer(const MembershipTimer&) = delete;
  MembershipTimer& operator=(const MembershipTimer&) = delete;

  bool hasPendingEvent() const { return mDue != TimePoint(); }
  // Zero when nothing is pending.
  TimePoint getDueTime() const { return mDue; }

  // The action runs once at `due` unless the guard's owner is gone or the timer was cancelled
  // or re-armed meanwhile. The guard must own the timer. Scheduler::Stopped leaves it unarmed.
  void setTimer(Internal in, MembershipClock& clock, TimePoint due, std::weak_ptr<const void> guard, Action action) {
    mClock = &clock;
    mGuard = std::move(guard);
    mAction = std::move(action);
    if (mLiveTask == TimePoint() || due < mLiveTask) arm(in, due);
    mDue = due;
  }

  void cancel() { mDue = TimePoint(); }

 private:
  void arm(Internal in, TimePoint at) {
    const std::uint64_t generation = ++mGeneration;
    mClock->schedule(
        in,
        [this, guard = mGuard, generation](Internal i) {
          const auto owner = guard.lock();
          if (!owner || generation != mGeneration) return;
          mLiveTask = TimePoint();
          if (!hasPendingEvent()) return;
          if (mClock->now() < mDue) {
            arm(i, mDue);  // pushed out since this task was armed
            return;
          }
          mDue = TimePoint();
          const Action action = mAction;  // the action may arm the timer again
          action(i);
        },
        at);
    mLiveTask = at;
  }

  std::uint64_t mGeneration = 0;
  TimePoint mDue;
  // When the live task runs; zero when none is queued.
  TimePoint mLiveTask;
  MembershipClock* mClock = nullptr;
  std::weak_ptr<const void> mGuard;
  Action mAction;
};

}  // namespace Stack
}  // namespace Calverin
