/*
 * Schedules a membership timer task on the stack's scheduler, throwing Scheduler::Stopped once
 * that scheduler has stopped.
 */
#include <Calverin/Stack/MembershipClock.h>

namespace Calverin {
namespace Stack {

void SchedulerMembershipClock::schedule(Internal, Task task, TimePoint due) {
  if (mScheduler.stopped()) throw Scheduler::Stopped();
  mScheduler.scheduleImpl(std::move(task), due);
}

}  // namespace Stack
}  // namespace Calverin
