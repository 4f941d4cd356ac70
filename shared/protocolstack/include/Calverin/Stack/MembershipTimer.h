#pragma once

#include <Calverin/Stack/FatalCheck.h>
#include <Calverin/Stack/Internal.h>
#include <Calverin/Stack/MembershipClock.h>

#include <cstdint>
#include <memory>
#include <utility>

namespace Calverin {
namespace Stack {

// One cancellable timer of a membership layer. Arming schedules a task that holds the
// current generation and a weak guard of the timer's owner; cancelling or re-arming moves
// the generation on, so a stale task finds another generation, or no owner, and does nothing.
// Stack thread only.
class MembershipTimer {
 public:
  using TimePoint = MembershipClock::TimePoint;

  MembershipTimer() = default;
  MembershipTimer(const MembershipTimer&) = delete;
  MembershipTimer& operator=(const MembershipTimer&) = delete;

  bool hasPendingEvent() const { return mDue != TimePoint(); }
  // Zero when nothing is pending.
  TimePoint getDueTime() const { return mDue; }

  // The action runs at `due` unless the guard's owner is gone or the timer was cancelled or
  // re-armed meanwhile. The guard must own the timer. Scheduler::Stopped leaves it unarmed.
  template <typename Action>
  void setTimer(Internal in, MembershipClock& clock, TimePoint due, std::weak_ptr<const void> guard, Action action) {
    if (hasPendingEvent()) ++mGeneration;
    const std::uint64_t generation = mGeneration;
    clock.schedule(
        in,
        [this, guard = std::move(guard), generation, action = std::move(action)](Internal i) mutable {
          const auto owner = guard.lock();
          if (!owner || generation != mGeneration) return;
          CALVERIN_STACK_FATAL_CHECK(this->hasPendingEvent());
          mDue = TimePoint();
          action(i);
        },
        due);
    mDue = due;
  }

  void cancel() {
    if (hasPendingEvent()) ++mGeneration;
    mDue = TimePoint();
  }

 private:
  std::uint64_t mGeneration = 0;
  TimePoint mDue;
};

}  // namespace Stack
}  // namespace Calverin
