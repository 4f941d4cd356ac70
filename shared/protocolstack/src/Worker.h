#pragma once

#include <Calverin/Stack/Scheduler.h>
#include <Calverin/Stack/WorkerConfig.h>

#include <boost/asio/deadline_timer.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>

#include <chrono>
#include <map>
#include <memory>
#include <mutex>
#include <thread>

namespace Calverin {
namespace Stack {

// A timed task waiting in its worker's table: when due, it is handed to its
// scheduler's queue, if the scheduler still exists.
class ScheduledTask {
 public:
  using CallFunction = void (*)(const std::weak_ptr<void>&, Scheduler::Task&);
  struct Payload {
    CallFunction mCall;
    std::weak_ptr<void> mScheduler;
    Scheduler::Task mTask;
  };

  explicit ScheduledTask(std::unique_ptr<Payload> payload) : mPayload(std::move(payload)) {}
  void call() const { mPayload->mCall(mPayload->mScheduler, mPayload->mTask); }

 private:
  std::unique_ptr<Payload> mPayload;
};

// One "Stack" thread running an event loop, with one timer for the timed tasks
// of every scheduler bound to it. Workers live until process exit.
class Worker {
 public:
  using TimePoint = std::chrono::steady_clock::time_point;

  Worker(int index, const WorkerConfig& config);
  ~Worker();
  Worker(const Worker&) = delete;
  Worker& operator=(const Worker&) = delete;

  boost::asio::io_context& context() { return mContext; }
  int index() const { return mIndex; }
  bool isCurrentThread() const { return std::this_thread::get_id() == mThread.get_id(); }

  void addTimedTask(TimePoint when, ScheduledTask task);

 private:
  void run_thread();
  void arm(TimePoint when);  // mMutex held
  void onTimeout(const boost::system::error_code& error);

  boost::asio::io_context mContext;
  boost::asio::executor_work_guard<boost::asio::io_context::executor_type> mWorkGuard;
  boost::asio::deadline_timer mTimer;
  TimePoint mNextExpiry = TimePoint::max();
  std::multimap<TimePoint, ScheduledTask> mTimedTasks;
  std::mutex mMutex;  // guards mTimedTasks, mTimer and mNextExpiry
  WorkerConfig mConfig;
  int mIndex;
  std::thread mThread;
};

}  // namespace Stack
}  // namespace Calverin
