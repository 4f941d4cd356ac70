#pragma once

#include <Calverin/Stack/MembershipClock.h>

#include <chrono>
#include <cstdint>
#include <map>
#include <utility>

namespace Calverin {
namespace Testing {

// A membership layer's clock that moves only when the test says so: advance() runs the
// timers that fall due, in due order, with the clock standing at each one's due time.
// Stack thread only, like the layer that uses it.
class ManualMembershipClock : public Stack::MembershipClock {
 public:
  TimePoint now() const override { return mNow; }
  void schedule(Stack::Internal, Task task, TimePoint due) override {
    mTasks.emplace(std::make_pair(due, mNextOrder++), std::move(task));
  }

  void advance(Stack::Internal in, std::chrono::steady_clock::duration by) {
    const TimePoint until = mNow + by;
    while (!mTasks.empty() && mTasks.begin()->first.first <= until) {
      auto first = mTasks.begin();
      mNow = std::max(mNow, first->first.first);
      Task task = std::move(first->second);
      mTasks.erase(first);
      task(in);
    }
    mNow = until;
  }

  std::size_t pendingTasks() const { return mTasks.size(); }

 private:
  TimePoint mNow = TimePoint(std::chrono::hours(1));
  std::uint64_t mNextOrder = 0;
  std::map<std::pair<TimePoint, std::uint64_t>, Task> mTasks;
};

}  // namespace Testing
}  // namespace Calverin
