#pragma once

#include <Calverin/Logging/LogHelper.h>
#include <Calverin/Stack/Future.h>
#include <Calverin/Stack/Scheduler.h>

#include <exception>
#include <functional>
#include <future>
#include <mutex>
#include <string>
#include <utility>

namespace Calverin {

// The completion of a deferred operation, called exactly once: the first complete() wins.
// A step that a stopped scheduler drops, or a layer that drops its waiting callbacks when
// it goes with its port, would leave the completion uncalled and the client unanswered:
// when the last owner releases it uncalled, it completes with Scheduler::Stopped instead.
// Share it (std::shared_ptr) between the copies of the closures that may complete it.
template <typename T>
class CompleteOnce {
 public:
  using Callback = std::function<void(std::future<T>)>;

  // `operation` names the operation in the log line of a completion that fails.
  CompleteOnce(Callback callback, std::string operation)
      : mCallback(std::move(callback)), mOperation(std::move(operation)) {}
  CompleteOnce(const CompleteOnce&) = delete;
  CompleteOnce& operator=(const CompleteOnce&) = delete;

  ~CompleteOnce() {
    if (mCallback) complete(Stack::MakeExceptionalFuture<T>(std::make_exception_ptr(Stack::Scheduler::Stopped())));
  }

  // Any thread. Calls after the first do nothing; the callback's failure stays here.
  void complete(std::future<T> result) noexcept {
    Callback callback;
    {
      std::lock_guard<std::mutex> lock(mMutex);
      callback.swap(mCallback);
    }
    if (!callback) return;
    try {
      callback(std::move(result));
    } catch (const std::exception& e) {
      FV_LOG(ERROR) << mOperation << ": callback failed: " << e.what();
    } catch (...) {
      FV_LOG(ERROR) << mOperation << ": callback failed for unknown reason.";
    }
  }

 private:
  std::mutex mMutex;
  Callback mCallback;
  std::string mOperation;
};

}  // namespace Calverin
