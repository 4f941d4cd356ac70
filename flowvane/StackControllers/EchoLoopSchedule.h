#pragma once

#include <Calverin/Controllers/AbstractController.h>
#include <Calverin/Logging/LogHelper.h>

#include <chrono>
#include <cstdint>
#include <memory>

namespace Calverin {

// The echo loop schedule S of an echo session controller: made on first use as the
// controller's child, with a one-second interval, and usable while that child lives.
template <typename S>
class EchoLoopSchedule {
 public:
  static constexpr std::int64_t DefaultInterval = std::chrono::nanoseconds(std::chrono::seconds(1)).count();

  // The schedule, or null once its child is gone (or before it was made).
  S* find() const { return mWeak.lock() && mPlain ? mPlain : nullptr; }

  template <typename Owner>
  S& obtain(Owner& owner) {
    if (S* found = find()) return *found;
    S& made = owner.template createChild<S>();
    made.setInitialTimeToWait(DefaultInterval);
    mPlain = &made;
    mWeak = made.shared_from_this();
    return made;
  }

  // Stops the loop; without a schedule only `warning` is logged.
  void stop(const char* warning) {
    if (S* found = find()) {
      found->stopSchedule();
    } else {
      FV_LOG(WARNING) << warning;
    }
  }

 private:
  S* mPlain = nullptr;
  std::weak_ptr<AbstractController> mWeak;
};

}  // namespace Calverin
