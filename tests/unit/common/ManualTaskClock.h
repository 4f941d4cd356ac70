#pragma once

#include <Calverin/Stack/TaskClock.h>

#include <chrono>
#include <map>
#include <utility>

namespace Calverin {
namespace Testing {

// A clock that moves only when told: tasks wait in time order until advance() reaches them
// and then run on the caller's (stack) thread.
class ManualClock : public Stack::TaskClock {
 public:
  TimePoint now() const override { return mNow; }
  void runAt(TimePoint when, Stack::Scheduler::Task task) override { mTasks.emplace(when, std::move(task)); }

  void advance(Stack::Internal in, std::chrono::nanoseconds by) {
    const TimePoint end = mNow + by;
    while (!mTasks.empty() && mTasks.begin()->first <= end) {
      auto first = mTasks.begin();
      if (first->first > mNow) mNow = first->first;
      Stack::Scheduler::Task task = std::move(first->second);
      mTasks.erase(first);
      task(in);
    }
    mNow = end;
  }
  // As a stack thread held up for `by` sees it: the time jumps first, then every task due
  // meanwhile runs late, in due order, at the new time.
  void advanceLate(Stack::Internal in, std::chrono::nanoseconds by) {
    mNow += by;
    advance(in, std::chrono::nanoseconds::zero());
  }
  std::size_t pending() const { return mTasks.size(); }

 private:
  TimePoint mNow = TimePoint(std::chrono::hours(1));
  std::multimap<TimePoint, Stack::Scheduler::Task> mTasks;
};

}  // namespace Testing
}  // namespace Calverin
