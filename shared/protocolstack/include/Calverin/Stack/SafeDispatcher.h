#pragma once

#include <Calverin/CheckedDuration.h>
#include <Calverin/Stack/Internal.h>
#include <Calverin/Stack/Scheduler.h>

#include <chrono>
#include <memory>
#include <utility>

namespace Calverin {
namespace Stack {

// Delayed work on an object owned by a shared pointer: the work runs on the object's stack
// thread only while the object still exists.
template <typename T>
class SafeDispatcher : public std::enable_shared_from_this<T> {
 public:
  explicit SafeDispatcher(const Scheduler& scheduler) : mScheduler(scheduler) {}

  // f(Internal) after `delay` (never for one past the clock's end, such as a duration a peer
  // asked for); std::bad_weak_ptr when the object is not owned by a shared pointer.
  template <typename F>
  void safe_schedule(F f, std::chrono::nanoseconds delay) {
    std::weak_ptr<T> weak = this->shared_from_this();
    mScheduler.scheduleImpl(
        [weak, f](Internal in) mutable {
          if (std::shared_ptr<T> self = weak.lock()) f(in);
        },
        SaturatingDeadline(std::chrono::steady_clock::now(), delay));
  }

 protected:
  ~SafeDispatcher() = default;

  const Scheduler& mScheduler;
};

}  // namespace Stack
}  // namespace Calverin
