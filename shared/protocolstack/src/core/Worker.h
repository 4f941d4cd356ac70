#pragma once

#include <Calverin/Stack/Scheduler.h>
#include <Calverin/Stack/WorkerConfig.h>

#include "core/WorkerMutex.h"

#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/steady_timer.hpp>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <future>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

namespace Calverin {
namespace Stack {

// What a hand-over of due tasks starts once it has given them all: `mStart(mScheduler, runNow)`
// starts the batch run of a scheduler whose queue they found empty; `runNow`: it may run at
// once, on this thread, when nothing else of the scheduler runs.
struct DueRun {
  void (*mStart)(void*, bool runNow) = nullptr;
  std::shared_ptr<void> mScheduler;
};

// A timed task waiting in its worker's table: when due, it is handed to its
// scheduler's queue, if the scheduler still exists. Held by value in the table, so
// that scheduling allocates nothing beyond what the task itself needs.
class ScheduledTask {
 public:
  // Hands [first, last), tasks of one scheduler in due order, to that scheduler's queue;
  // returns the batch run to start for them, if one is needed.
  using CallFunction = DueRun (*)(ScheduledTask* first, ScheduledTask* last);

  ScheduledTask() = default;
  ScheduledTask(CallFunction call, std::weak_ptr<void> scheduler, Scheduler::Task&& task)
      : mCall(call), mScheduler(std::move(scheduler)), mTask(std::move(task)) {}
  bool sameScheduler(const ScheduledTask& other) const {
    return !mScheduler.owner_before(other.mScheduler) && !other.mScheduler.owner_before(mScheduler);
  }
  const std::weak_ptr<void>& scheduler() const { return mScheduler; }
  Scheduler::Task& task() { return mTask; }
  // Hands over the tasks from this one up to `last` (exclusive), all of this one's scheduler.
  DueRun callWith(ScheduledTask* last) { return mCall(this, last); }

 private:
  CallFunction mCall = nullptr;
  std::weak_ptr<void> mScheduler;
  Scheduler::Task mTask;
};

// One "Stack" thread running an event loop, with the timers of the timed tasks of every
// scheduler bound to it. Workers live until process exit.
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

  void addTimedTask(TimePoint when, ScheduledTask&& task);
  // Whoever posts a handler to the event loop calls this after the post, so that a polling
  // worker looks into the loop.
  void notePosted() { mPosted.fetch_add(1, std::memory_order_release); }
  // For a polling worker: `run(target)` runs on the worker thread when it next looks for work,
  // handed over without the event loop, whose lock every post takes (a thread posting while
  // the worker looks into the loop sleeps in the kernel for it) and whose every look costs a
  // system call. Returns false when the worker does not poll: post to the loop then.
  bool handOver(void (*run)(void*), std::shared_ptr<void> target);

 private:
  struct ArmedTimer {  // a timer armed for a due time
    TimePoint mWhen;
    boost::asio::steady_timer* mTimer;
  };

  void run_thread();
  // Runs ready handlers (timer expiries included) as they come, never blocking.
  void poll_until_stopped();
  // Runs what was handed over, in the order given; after a task that threw, carries on with
  // the rest when called again.
  void run_handed_over();
  // Arms a timer for `when`, beside those armed already. mMutex held.
  void arm(TimePoint when);
  void setNextExpiry();  // from mArmed; mMutex held
  // The expiry of the timer armed for `when`; worker thread only.
  void on_expiry(boost::asio::steady_timer* timer, TimePoint when);
  // Hands the due tasks to their schedulers: takes them, then gives them.
  void hand_over_due_tasks();
  // Takes the due tasks out of the table into mDue, and makes sure that timers are armed for
  // the next due time and the one after. mMutex held.
  void take_due_tasks(TimePoint now);
  // The first of mArmed armed for `when` or earlier. mMutex held.
  std::vector<ArmedTimer>::iterator first_armed_by(TimePoint when);
  // The earliest due time in the table after `first`, the earliest; TimePoint::max() when
  // there is none or it takes long to find. mMutex held.
  TimePoint due_after(TimePoint first);
  // Gives the tasks in mDue to their schedulers without the table's lock, each run of tasks
  // of one scheduler in one go, then starts the batch runs they need.
  void give_due_tasks();

  boost::asio::io_context mContext;
  boost::asio::executor_work_guard<boost::asio::io_context::executor_type> mWorkGuard;
  // The timers of the timed tasks, on the steady clock, as the due times are: a step of the
  // wall clock moves no task. An armed timer is never re-armed or cancelled: a task due
  // earlier than every armed timer gets a timer of its own, which the event loop's timer
  // queue takes without waking the worker, where cancelling a wait from another thread
  // would wake it for nothing. And while one timer waits for the next due time, another
  // waits for the one after, so that an expiry, the next timer being armed already, costs
  // no system call beyond the event loop's own.
  // The armed timers, each for a due time in the table; latest first, so that the earliest,
  // which come and go the most, are at the end.
  std::vector<ArmedTimer> mArmed;
  // Timers free to arm. One armed for a due time whose tasks went out with another's expiry
  // or a hand-over is left out of mArmed, and comes back here when its own expiry comes.
  std::vector<boost::asio::steady_timer*> mSpareTimers;
  std::vector<std::unique_ptr<boost::asio::steady_timer>> mTimers;  // owns them all
  std::vector<std::uint32_t> mSearch;  // due_after's stack of table positions
  TimePoint mNextExpiry = TimePoint::max();  // the earliest armed timer's
  // The timed-task table: a binary heap of due times, earliest first and, among equal due
  // times, the task scheduled first; each names the slot that holds its task. Slots are
  // reused, so that steady scheduling allocates nothing, and sorting moves only small keys.
  struct TimedEntry {
    TimePoint mWhen;
    std::uint64_t mOrder;
    std::uint32_t mSlot;
  };
  struct Later {
    bool operator()(const TimedEntry& a, const TimedEntry& b) const {
      return a.mWhen != b.mWhen ? a.mWhen > b.mWhen : a.mOrder > b.mOrder;
    }
  };
  std::vector<TimedEntry> mTimedTasks;
  std::vector<ScheduledTask> mSlots;
  std::vector<std::uint32_t> mFreeSlots;
  std::uint64_t mNextOrder = 0;
  // A task given when it is already due goes out through a handler posted to the event loop,
  // not through the timer (arming costs system calls); at most one is pending at a time.
  bool mHandOverPosted = false;
  WorkerMutex mMutex;  // guards mTimedTasks, the timers, mNextExpiry and mHandOverPosted
  std::vector<ScheduledTask> mDue;  // worker thread only: the tasks being handed over
  std::vector<DueRun> mDueRuns;     // worker thread only: the batch runs they start
  // For a polling worker: handlers posted so far, and mNextExpiry in steady-clock ticks.
  std::atomic<std::uint64_t> mPosted{0};
  std::atomic<TimePoint::rep> mExpiryTicks{TimePoint::max().time_since_epoch().count()};
  struct HandedOver {
    void (*mRun)(void*);
    std::shared_ptr<void> mTarget;
  };
  WorkerMutex mHandOverMutex;  // guards mHandedOver
  std::vector<HandedOver> mHandedOver;
  std::vector<HandedOver> mRunning;  // worker thread only
  std::size_t mNextRunning = 0;
  std::atomic<std::uint64_t> mHandOvers{0};
  // Whether the worker polls, and whether it sleeps in the event loop, where only a posted
  // handler wakes it.
  std::atomic<bool> mPolling{false};
  std::atomic<bool> mAsleep{false};
  // Kept by the worker's thread once it has tried its core: the constructor waits for that, so
  // that a core refused is reported while the worker is made.
  std::promise<void> mPinTried;
  WorkerConfig mConfig;
  int mIndex;
  std::thread mThread;
};

}  // namespace Stack
}  // namespace Calverin
