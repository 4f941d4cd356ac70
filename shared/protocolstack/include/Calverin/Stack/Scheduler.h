#pragma once

#include <Calverin/Stack/Exception.h>
#include <Calverin/Stack/Future.h>
#include <Calverin/Stack/Internal.h>
#include <Calverin/Stack/WorkerConfig.h>

#include <boost/function.hpp>

#include <chrono>
#include <cstdint>
#include <future>
#include <memory>
#include <type_traits>
#include <utility>

namespace Calverin {
namespace Stack {

class PacketBufferFactory;

// A serialised queue of closures on one "Stack" worker thread. Closures given to
// one scheduler never overlap and run in the order given (a timed closure counts
// as given when it falls due). Copies share one queue; it stops on
// stopScheduler() or when the last copy is destroyed, and never restarts.
class Scheduler {
 public:
  using Task = boost::function<void(Internal)>;
  using TimePoint = std::chrono::steady_clock::time_point;

  // Raised when work is given to a stopped scheduler.
  CALVERIN_STACK_EXCEPTION(Stopped);

  // The editable worker list of pool 0 or 1 (std::out_of_range otherwise).
  // Only edits made before the pools are built take effect.
  static WorkerPoolConfig& GetWorkerPoolConfig(int pool);
  // Builds both worker pools from their configurations, once per process.
  static void ApplyWorkerPoolConfig();

  // Binds to the next worker of the pool, round robin; an empty pool uses one
  // unpinned default worker. Throws std::out_of_range for a pool other than 0 or 1.
  explicit Scheduler(int pool);
  Scheduler(const Scheduler& other);
  Scheduler(Scheduler&& other) noexcept;
  Scheduler& operator=(const Scheduler& other);
  Scheduler& operator=(Scheduler&& other) noexcept;
  ~Scheduler();

  // Any thread. Dropped silently when stopped; never run inline.
  void dispatchImpl(Task&& task) const;
  // Any thread. Runs at or after `when`; dropped when due if stopped by then.
  void scheduleImpl(Task&& task, TimePoint when) const;
  // From a running task of this scheduler only: runs right after that task.
  void postContinuationImpl(Internal, Task&& task) const;

  // Queues f and returns the future of its result (broken promise if dropped).
  template <typename F>
  auto do_dispatch(F&& f) const {
    auto [task, future] = Wrap(std::forward<F>(f));
    dispatchImpl(std::move(task));
    return std::move(future);
  }

  // Queues f for `when` and returns the future of its result; throws Stopped.
  template <typename F>
  auto schedule_at(F&& f, TimePoint when) const {
    if (stopped()) throw Stopped();
    auto [task, future] = Wrap(std::forward<F>(f));
    scheduleImpl(std::move(task), when);
    return std::move(future);
  }

  // Waits until no task of this scheduler runs or will start; harmless twice.
  // From a task on this scheduler's own worker it only marks the scheduler stopped.
  void stopScheduler();
  bool stopped() const;
  std::int32_t getWorkerIndex() const;
  // While this scheduler's batches run, `factory` is the worker's default packet-buffer factory.
  void setPacketBufferFactory(PacketBufferFactory& factory);

  class Impl;

 private:
  template <typename F>
  static auto Wrap(F&& f) {
    using Callable = std::decay_t<F>;
    using Result = std::invoke_result_t<Callable&, Internal>;
    auto promise = std::make_shared<std::promise<Result>>();
    std::future<Result> future = promise->get_future();
    Task task = [promise, callable = Callable(std::forward<F>(f))](Internal internal) mutable {
      SetPromise(*promise, callable, internal);
    };
    return std::make_pair(std::move(task), std::move(future));
  }

  void releaseHandle();

  std::shared_ptr<Impl> mImpl;
};

// For callers off the stack thread: runs start(Internal, done) on the scheduler's thread,
// where done(Internal, std::future<T>) receives the outcome (at once or later), and waits for
// it; returns the value or rethrows the failure, also one that start itself throws. Throws
// Stopped without dispatching when the scheduler no longer runs.
template <typename T, typename Start>
T AwaitOnStack(const Scheduler& scheduler, Start start) {
  if (scheduler.stopped()) throw Scheduler::Stopped();
  auto promise = std::make_shared<std::promise<T>>();
  std::future<T> future = promise->get_future();
  scheduler.dispatchImpl([start, promise](Internal in) mutable {
    try {
      start(in, [promise](Internal, std::future<T> result) {
        SetPromise(*promise, [&result]() -> T { return result.get(); });
      });
    } catch (...) {
      SetPromiseException(*promise, std::current_exception());
    }
  });
  return future.get();
}

}  // namespace Stack
}  // namespace Calverin
