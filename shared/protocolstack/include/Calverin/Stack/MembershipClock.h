#pragma once

#include <Calverin/Stack/Internal.h>
#include <Calverin/Stack/Scheduler.h>

#include <chrono>

namespace Calverin {
namespace Stack {

class ProtocolStack;

// The time source and timer queue of a multicast-membership layer (IGMP, MLD): the steady
// clock and the port's scheduler, or a clock that a test moves by hand. Stack thread only.
class MembershipClock {
 public:
  using TimePoint = std::chrono::steady_clock::time_point;
  using Task = Scheduler::Task;

  virtual ~MembershipClock() = default;
  virtual TimePoint now() const = 0;
  // Runs the task on the stack thread at or after `due`; Scheduler::Stopped when the port's
  // scheduler no longer runs.
  virtual void schedule(Internal, Task task, TimePoint due) = 0;
};

// The steady clock, with the timers on the port's scheduler.
class SchedulerMembershipClock : public MembershipClock {
 public:
  explicit SchedulerMembershipClock(const Scheduler& scheduler) : mScheduler(scheduler) {}
  TimePoint now() const override { return std::chrono::steady_clock::now(); }
  void schedule(Internal, Task task, TimePoint due) override;

 private:
  const Scheduler& mScheduler;
};

}  // namespace Stack
}  // namespace Calverin
