#include "core/Worker.h"

#include <Calverin/Logging/LogHelper.h>

#include <boost/asio/post.hpp>

#include <immintrin.h>
#include <pthread.h>
#include <sched.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <iterator>

namespace Calverin {
namespace Stack {

Worker::Worker(int index, const WorkerConfig& config)
    : mWorkGuard(boost::asio::make_work_guard(mContext)),
      mConfig(config),
      mIndex(index),
      mThread([this] { run_thread(); }) {
  mPinTried.get_future().wait();
}

Worker::~Worker() {
  FV_LOG(TRACE) << "Cleaning up dispatcher thread.";
  mWorkGuard.reset();
  mContext.stop();
  if (mThread.joinable()) mThread.join();
  std::lock_guard<WorkerMutex> lock(mMutex);
  mTimedTasks.clear();
  mSlots.clear();
}

void Worker::run_thread() {
  pthread_setname_np(pthread_self(), "Stack");
  bool pinned = false;
  if (mConfig.mPinned) {
    // A core the host lacks is refused; the thread then keeps its inherited affinity.
    int error = EINVAL;
    if (mConfig.mCore >= 0 && mConfig.mCore < CPU_SETSIZE) {
      cpu_set_t set;
      CPU_ZERO(&set);
      CPU_SET(mConfig.mCore, &set);
      error = pthread_setaffinity_np(pthread_self(), sizeof set, &set);
    }
    pinned = error == 0;
    if (!pinned) {
      FV_LOG(WARNING) << "Thread Stack cannot be pinned to core " << mConfig.mCore << " (" << std::strerror(error)
                      << "); it runs unpinned.";
    }
  }
  mPinTried.set_value();
  // Only a thread that really holds its core polls: unpinned it would spin on someone else's.
  const bool polls = mConfig.mPolls && pinned;
  for (;;) {
    try {
      if (polls) {
        mPolling.store(true, std::memory_order_release);
        poll_until_stopped();
        mPolling.store(false, std::memory_order_release);
      } else {
        mContext.run();
      }
      return;
    } catch (...) {
      // Only exceptions outside std::exception get here (tasks must not throw
      // them); the rest of that batch is lost, the worker carries on.
      FV_LOG(ERROR) << "Scheduler: task failed with an unknown exception";
    }
  }
}

// Looking into the event loop costs a system call (its reactor's) even when nothing is ready,
// and a task handed over meanwhile waits for it: the loop is polled only when a handler was
// posted, when the timer is due, and now and then besides. Work handed over without the loop
// runs as soon as it comes. A worker that has had nothing to do for a while sleeps in the
// loop until work comes, so that an idle one costs no core: a steady stream of work (frames
// to answer) keeps it polling.
void Worker::poll_until_stopped() {
  constexpr auto kLongestPause = std::chrono::microseconds(200);
  constexpr auto kIdleBeforeSleeping = std::chrono::milliseconds(2);
  std::uint64_t seen = mPosted.load(std::memory_order_acquire) - 1;  // polls at once
  std::uint64_t handedSeen = mHandOvers.load(std::memory_order_acquire) - 1;  // and runs what waits
  auto lastPoll = std::chrono::steady_clock::now();
  auto lastWork = lastPoll;
  while (!mContext.stopped()) {
    const std::uint64_t handed = mHandOvers.load(std::memory_order_acquire);
    const bool handedOver = handed != handedSeen;
    if (handedOver) {
      handedSeen = handed;
      run_handed_over();
    }
    const std::uint64_t posted = mPosted.load(std::memory_order_acquire);
    const auto now = std::chrono::steady_clock::now();
    if (handedOver) lastWork = now;
    if (posted != seen || now.time_since_epoch().count() >= mExpiryTicks.load(std::memory_order_acquire) ||
        now - lastPoll >= kLongestPause) {
      seen = posted;
      lastPoll = now;
      if (mContext.poll() != 0) lastWork = now;
    } else if (handedOver) {
      continue;
    } else if (now - lastWork >= kIdleBeforeSleeping) {
      // Whoever hands work over after this sees the flag and posts a wake-up; whoever did
      // before is seen here.
      mAsleep.store(true, std::memory_order_relaxed);
      std::atomic_thread_fence(std::memory_order_seq_cst);
      if (mHandOvers.load(std::memory_order_relaxed) == handedSeen) mContext.run_one();
      mAsleep.store(false, std::memory_order_relaxed);
      seen = mPosted.load(std::memory_order_acquire) - 1;  // more may have come with it
      lastPoll = lastWork = std::chrono::steady_clock::now();
    } else {
      _mm_pause();
    }
  }
}

bool Worker::handOver(void (*run)(void*), std::shared_ptr<void> target) {
  if (!mPolling.load(std::memory_order_acquire)) return false;
  {
    std::lock_guard<WorkerMutex> lock(mHandOverMutex);
    mHandedOver.push_back(HandedOver{run, std::move(target)});
  }
  mHandOvers.fetch_add(1, std::memory_order_release);
  std::atomic_thread_fence(std::memory_order_seq_cst);
  if (mAsleep.load(std::memory_order_relaxed)) {
    boost::asio::post(mContext, [] {});
    notePosted();
  }
  return true;
}

void Worker::run_handed_over() {
  {
    std::lock_guard<WorkerMutex> lock(mHandOverMutex);
    if (mRunning.empty()) {
      mRunning.swap(mHandedOver);
    } else {
      mRunning.insert(mRunning.end(), std::make_move_iterator(mHandedOver.begin()),
                      std::make_move_iterator(mHandedOver.end()));
      mHandedOver.clear();
    }
  }
  while (mNextRunning < mRunning.size()) {
    const HandedOver entry = std::move(mRunning[mNextRunning++]);
    entry.mRun(entry.mTarget.get());
  }
  mRunning.clear();
  mNextRunning = 0;
}

void Worker::setNextExpiry() {
  mNextExpiry = mArmed.empty() ? TimePoint::max() : mArmed.back().mWhen;
  mExpiryTicks.store(mNextExpiry.time_since_epoch().count(), std::memory_order_release);
}

void Worker::addTimedTask(TimePoint when, ScheduledTask&& task) {
  std::lock_guard<WorkerMutex> lock(mMutex);
  std::uint32_t slot;
  if (mFreeSlots.empty()) {
    slot = static_cast<std::uint32_t>(mSlots.size());
    mSlots.push_back(std::move(task));
  } else {
    slot = mFreeSlots.back();
    mFreeSlots.pop_back();
    mSlots[slot] = std::move(task);
  }
  mTimedTasks.push_back(TimedEntry{when, mNextOrder++, slot});
  std::push_heap(mTimedTasks.begin(), mTimedTasks.end(), Later());
  if (mNextExpiry <= when) return;  // the timer comes first
  const auto now = std::chrono::steady_clock::now();
  if (when <= now) {
    // Due already: the event loop hands it over next, as an expired timer would; an expiry
    // that is due as well does so anyway.
    if (!mHandOverPosted && mNextExpiry > now) {
      mHandOverPosted = true;
      boost::asio::post(mContext, [this] { hand_over_due_tasks(); });
      notePosted();
    }
    return;
  }
  arm(when);
}

void Worker::arm(TimePoint when) {
  if (mSpareTimers.empty()) {
    mTimers.push_back(std::make_unique<boost::asio::steady_timer>(mContext));
    mSpareTimers.push_back(mTimers.back().get());
  }
  boost::asio::steady_timer* const timer = mSpareTimers.back();
  mSpareTimers.pop_back();
  timer->expires_at(when);  // a spare timer has no wait to cancel
  timer->async_wait([this, timer, when](const boost::system::error_code& error) {
    if (!error) on_expiry(timer, when);  // an error: the worker is going
  });
  // Mostly the earliest, or the one after it: at or near the end.
  mArmed.insert(first_armed_by(when), ArmedTimer{when, timer});
  setNextExpiry();
}

std::vector<Worker::ArmedTimer>::iterator Worker::first_armed_by(TimePoint when) {
  return std::lower_bound(mArmed.begin(), mArmed.end(), when,
                          [](const ArmedTimer& armed, TimePoint t) { return armed.mWhen > t; });
}

void Worker::on_expiry(boost::asio::steady_timer* timer, TimePoint when) {
  const auto now = std::chrono::steady_clock::now();
  {
    std::lock_guard<WorkerMutex> lock(mMutex);
    mSpareTimers.push_back(timer);
    auto it = first_armed_by(when);
    while (it != mArmed.end() && it->mWhen == when && it->mTimer != timer) ++it;
    if (it == mArmed.end() || it->mTimer != timer) return;  // its tasks went out already
    mArmed.erase(it);
    if (mTimedTasks.empty()) {
      FV_LOG(ERROR) << "Worker::onTimeout: there are no scheduled tasks. This is not expected.";
      setNextExpiry();
      return;
    }
    take_due_tasks(now);
  }
  give_due_tasks();
}

void Worker::hand_over_due_tasks() {
  const auto now = std::chrono::steady_clock::now();
  {
    std::lock_guard<WorkerMutex> lock(mMutex);
    mHandOverPosted = false;
    take_due_tasks(now);
  }
  give_due_tasks();
}

void Worker::take_due_tasks(TimePoint now) {
  while (!mTimedTasks.empty() && mTimedTasks.front().mWhen <= now) {
    std::pop_heap(mTimedTasks.begin(), mTimedTasks.end(), Later());
    const std::uint32_t slot = mTimedTasks.back().mSlot;
    mTimedTasks.pop_back();
    mDue.push_back(std::move(mSlots[slot]));
    mSlots[slot] = ScheduledTask();
    mFreeSlots.push_back(slot);
  }
  // The timers armed for what went out now have nothing left to hand over, even if their
  // expiries are queued already; they stay in use until those come.
  mArmed.erase(first_armed_by(now), mArmed.end());
  if (!mTimedTasks.empty()) {
    const TimePoint first = mTimedTasks.front().mWhen;
    if (mArmed.empty() || first < mArmed.back().mWhen) arm(first);
    // Armed now, later than the first, the timer for the due time after it is not the
    // event loop's earliest, which would cost a system call to set.
    const TimePoint next = due_after(first);
    if (next != TimePoint::max()) {
      const auto atFirst = first_armed_by(first);  // the one before it is the next one armed
      if (atFirst == mArmed.begin() || std::prev(atFirst)->mWhen > next) arm(next);
    }
  }
  setNextExpiry();
}

Worker::TimePoint Worker::due_after(TimePoint first) {
  // The entries due at `first` form a subtree at the top of the heap; the earliest due time
  // after it is among their children. Many tasks due together make the search long: the
  // timer after them is then armed when they go out.
  constexpr std::size_t kLongestSearch = 64;
  TimePoint next = TimePoint::max();
  mSearch.assign(1, 0);
  for (std::size_t visited = 0; !mSearch.empty(); ++visited) {
    if (visited == kLongestSearch) return TimePoint::max();
    const std::size_t i = mSearch.back();
    mSearch.pop_back();
    if (i >= mTimedTasks.size()) continue;
    const TimePoint when = mTimedTasks[i].mWhen;
    if (when > first) {
      next = std::min(next, when);
    } else {
      mSearch.push_back(static_cast<std::uint32_t>(2 * i + 1));
      mSearch.push_back(static_cast<std::uint32_t>(2 * i + 2));
    }
  }
  return next;
}

void Worker::give_due_tasks() {
  // In due order, without the table's lock: schedulers that take more tasks meanwhile wait
  // for nothing. Due tasks mostly come in runs of one scheduler's (a protocol's timers),
  // and each run costs that scheduler's queue one lock.
  ScheduledTask* const end = mDue.data() + mDue.size();
  for (ScheduledTask* first = mDue.data(); first != end;) {
    ScheduledTask* last = first + 1;
    while (last != end && last->sameScheduler(*first)) ++last;
    DueRun run = first->callWith(last);
    if (run.mStart) mDueRuns.push_back(std::move(run));
    first = last;
  }
  mDue.clear();
  // Only now, with every due task in its queue: a batch run started here may run at once
  // (a post would cost the event loop another look, a system call), and still takes all of
  // its scheduler's due tasks, as a posted one would. Should a task throw what the batch
  // run lets through, the runs not started yet are posted, so that no queue is left waiting.
  struct Starter {
    std::vector<DueRun>& runs;
    std::size_t next = 0;
    ~Starter() {
      for (; next < runs.size(); ++next) runs[next].mStart(runs[next].mScheduler.get(), false);
      runs.clear();
    }
  } starter{mDueRuns};
  while (starter.next < mDueRuns.size()) {
    const DueRun& run = mDueRuns[starter.next++];
    run.mStart(run.mScheduler.get(), true);
  }
}

}  // namespace Stack
}  // namespace Calverin
