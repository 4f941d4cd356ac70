#pragma once

#include <atomic>
#include <chrono>
#include <functional>
#include <future>
#include <memory>
#include <string>

namespace Calverin {
namespace Testing {

// What a controller's completion (a std::function<void(std::future<void>)>) received: "ok"
// or the failure's what() from its first call, and how often it ran. The recording is
// shared with the callback, so a completion that runs after the record has gone writes
// nothing freed.
struct CompletionRecord {
  std::shared_ptr<std::promise<std::string>> mPromise = std::make_shared<std::promise<std::string>>();
  std::future<std::string> mFuture = mPromise->get_future();
  std::shared_ptr<std::atomic<int>> mCalls = std::make_shared<std::atomic<int>>(0);

  std::function<void(std::future<void>)> callback() {
    auto calls = mCalls;
    auto promise = mPromise;
    return [promise, calls](std::future<void> f) {
      if (calls->fetch_add(1) != 0) return;
      try {
        f.get();
        promise->set_value("ok");
      } catch (const std::exception& e) {
        promise->set_value(e.what());
      }
    };
  }
  // Whether the first call has come within the limit.
  bool done(std::chrono::milliseconds limit) { return mFuture.wait_for(limit) == std::future_status::ready; }
  // What the first call received, or "<none>" when none came within the limit.
  std::string outcome(std::chrono::milliseconds limit = std::chrono::seconds(10)) {
    return done(limit) ? mFuture.get() : "<none>";
  }
};

}  // namespace Testing
}  // namespace Calverin
