#pragma once

#include <Calverin/Stack/Internal.h>
#include <Calverin/Stack/Scheduler.h>

#include <chrono>

namespace Calverin {
namespace Stack {

// The time base of a protocol's own timed tasks: what "now" is and how a task is run on the
// stack thread at a later time. Protocols with long timers (DHCP leases) take it as a
// parameter so that a test can replace the port's scheduler with a clock it advances.
class TaskClock {
 public:
  using TimePoint = std::chrono::steady_clock::time_point;

  virtual ~TaskClock() = default;
  virtual TimePoint now() const = 0;
  // Runs the task on the stack thread at or after `when`; throws Scheduler::Stopped when
  // the clock can no longer run tasks. The task is never cancelled.
  virtual void runAt(TimePoint when, Scheduler::Task task) = 0;
};

// The port's own time: the steady clock and the port's scheduler.
class SchedulerClock final : public TaskClock {
 public:
  explicit SchedulerClock(const Scheduler& scheduler) : mScheduler(scheduler) {}

  TimePoint now() const override { return std::chrono::steady_clock::now(); }
  void runAt(TimePoint when, Scheduler::Task task) override {
    if (mScheduler.stopped()) throw Scheduler::Stopped();
    mScheduler.scheduleImpl(std::move(task), when);
  }

 private:
  const Scheduler& mScheduler;
};

}  // namespace Stack
}  // namespace Calverin
