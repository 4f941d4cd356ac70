#pragma once

#include <Calverin/Stack/Future.h>

#include <chrono>
#include <future>
#include <memory>

namespace Calverin {

// The completion of the last membership change a multicast session object started (IGMP,
// MLD): a filter change waits for it, a bounded time, before it starts the next. RPC thread only.
class PendingMembershipChange {
 public:
  static constexpr std::chrono::milliseconds MaxWaitTime{1100};

  // Replaces the change; one still pending is dropped without waiting.
  void replace(std::future<void> change) { mChange = std::make_unique<std::future<void>>(std::move(change)); }

  // Waits for the pending change, if any. A completed or failed change is consumed, the
  // failure rethrown; Stack::FutureTimeout keeps it for the next wait.
  void wait() {
    if (!mChange) return;
    try {
      Stack::Get(*mChange, MaxWaitTime);
    } catch (const Stack::FutureTimeout&) {
      throw;
    } catch (...) {
      mChange.reset();
      throw;
    }
    mChange.reset();
  }

  void drop() { mChange.reset(); }
  bool pending() const { return mChange != nullptr; }

 private:
  std::unique_ptr<std::future<void>> mChange;
};

}  // namespace Calverin
