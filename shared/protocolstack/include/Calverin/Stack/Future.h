#pragma once

#include <Calverin/Logging/LogHelper.h>
#include <Calverin/Stack/Exception.h>

#include <cassert>
#include <chrono>
#include <exception>
#include <future>
#include <type_traits>
#include <utility>

namespace Calverin {
namespace Stack {

// Stores the error in the promise unless it is already satisfied: the first outcome stands.
template <typename R>
void SetPromiseException(std::promise<R>& promise, std::exception_ptr error) noexcept {
  try {
    promise.set_exception(std::move(error));
  } catch (...) {
  }
}

// Calls f(args...) and stores its result, or whatever it throws, in the promise.
template <typename R, typename F, typename... Args>
void SetPromise(std::promise<R>& promise, F&& f, Args&&... args) noexcept {
  try {
    if constexpr (std::is_void<R>::value) {
      std::forward<F>(f)(std::forward<Args>(args)...);
      promise.set_value();
    } else {
      promise.set_value(std::forward<F>(f)(std::forward<Args>(args)...));
    }
  } catch (...) {
    SetPromiseException(promise, std::current_exception());
  }
}

inline std::future<void> MakeReadyFuture() {
  std::promise<void> promise;
  promise.set_value();
  return promise.get_future();
}

template <typename T>
std::future<std::decay_t<T>> MakeReadyFuture(T&& value) {
  std::promise<std::decay_t<T>> promise;
  promise.set_value(std::forward<T>(value));
  return promise.get_future();
}

// A ready future holding a reference (MakeReadyFuture would copy).
template <typename T>
std::future<T&> MakeReadyReferenceFuture(T& value) {
  std::promise<T&> promise;
  promise.set_value(value);
  return promise.get_future();
}

template <typename T>
std::future<T> MakeExceptionalFuture(std::exception_ptr error) {
  std::promise<T> promise;
  promise.set_exception(std::move(error));
  return promise.get_future();
}

// Raised by Get when the future is not ready in time.
CALVERIN_STACK_EXCEPTION(FutureTimeout);

namespace Detail {
template <typename Duration>
std::chrono::milliseconds ToMilliseconds(const Duration& timeout) {
  if constexpr (std::is_arithmetic<Duration>::value) {
    return std::chrono::milliseconds(static_cast<std::chrono::milliseconds::rep>(timeout));
  } else {
    return std::chrono::duration_cast<std::chrono::milliseconds>(timeout);
  }
}
}  // namespace Detail

// Waits at most `timeout` (milliseconds, or any std::chrono duration) for the
// future and returns its value, rethrowing its exception; throws FutureTimeout
// when the time passes. A deferred future is waited for without a limit.
template <typename Future, typename Duration>
decltype(auto) Get(Future& future, const Duration& timeout) {
  assert(future.valid());
  if (future.wait_for(std::chrono::seconds(0)) == std::future_status::deferred) {
    FV_LOG(WARNING) << "Calling Get() for deferred task. This may hang infinitely!";
    return future.get();
  }
  const auto deadline = std::chrono::system_clock::now() + Detail::ToMilliseconds(timeout);
  if (future.wait_until(deadline) != std::future_status::ready) CALVERIN_STACK_THROW0(FutureTimeout);
  return future.get();
}

}  // namespace Stack
}  // namespace Calverin
