#include "Worker.h"

#include <Calverin/Logging/LogHelper.h>

#include <boost/asio/post.hpp>

#include <immintrin.h>
#include <pthread.h>
#include <sched.h>
#include <sys/timerfd.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <iterator>
#include <system_error>

namespace Calverin {
namespace Stack {

namespace {

int MakeTimerFd() {
  const int fd = timerfd_create(CLOCK_MONOTONIC, TFD_NONBLOCK | TFD_CLOEXEC);
  if (fd < 0) throw std::system_error(errno, std::generic_category(), "timerfd_create");
  return fd;
}

}  // namespace

Worker::Worker(int index, const WorkerConfig& config)
    : mWorkGuard(boost::asio::make_work_guard(mContext)),
      mTimerFd(MakeTimerFd()),
      mTimerWait(mContext, mTimerFd),
      mConfig(config),
      mIndex(index),
      mThread([this] { run_thread(); }) {}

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
  if (mConfig.mPinned && mConfig.mCore >= 0 && mConfig.mCore < CPU_SETSIZE) {
    cpu_set_t set;
    CPU_ZERO(&set);
    CPU_SET(mConfig.mCore, &set);
    // A core the host lacks is refused; the thread then keeps its inherited affinity.
    pinned = pthread_setaffinity_np(pthread_self(), sizeof set, &set) == 0;
  }
  // Only a thread that really holds its core polls: unpinned it would spin on someone else's.
  const bool polls = mConfig.mPolls && pinned;
  await_expiry();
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

void Worker::setNextExpiry(TimePoint when) {
  mNextExpiry = when;
  mExpiryTicks.store(when.time_since_epoch().count(), std::memory_order_release);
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
  itimerspec setting{};  // all zero: disarmed
  if (when != TimePoint::max()) {
    // A time in the past expires at once; zero alone would disarm.
    const auto ns = std::max<std::int64_t>(
        std::chrono::duration_cast<std::chrono::nanoseconds>(when.time_since_epoch()).count(), 1);
    setting.it_value.tv_sec = static_cast<time_t>(ns / 1000000000);
    setting.it_value.tv_nsec = static_cast<long>(ns % 1000000000);
  }
  if (timerfd_settime(mTimerFd, TFD_TIMER_ABSTIME, &setting, nullptr) != 0) {
    FV_LOG(ERROR) << "Worker: timerfd_settime failed: " << std::generic_category().message(errno);
  }
  setNextExpiry(when);
}

void Worker::await_expiry() {
  mTimerWait.async_wait(boost::asio::posix::stream_descriptor::wait_read, [this](const boost::system::error_code& error) {
    if (error) return;  // the worker is going
    take_due_tasks(true);
    // Waiting again only now: the event loop looks at the timer when a wait starts and
    // reports it at once if it is still expired. Taking the tasks set it anew (which clears an
    // expiry) or found it set anew, so an expiry is never read (a system call a wake-up), and
    // an expiry from now on is reported.
    await_expiry();
    give_due_tasks();
  });
}

void Worker::hand_over_due_tasks() {
  take_due_tasks(false);
  give_due_tasks();
}

void Worker::take_due_tasks(bool expiry) {
  const auto now = std::chrono::steady_clock::now();
  std::lock_guard<WorkerMutex> lock(mMutex);
  if (expiry) {
    // Set anew since it expired, or not yet expired when `now` was read: the next expiry
    // comes, or is reported again.
    if (mNextExpiry > now) return;
    setNextExpiry(TimePoint::max());  // this expiry is used up
    if (mTimedTasks.empty()) {
      FV_LOG(ERROR) << "Worker::onTimeout: there are no scheduled tasks. This is not expected.";
      arm(TimePoint::max());
      return;
    }
  } else {
    mHandOverPosted = false;
  }
  while (!mTimedTasks.empty() && mTimedTasks.front().mWhen <= now) {
    std::pop_heap(mTimedTasks.begin(), mTimedTasks.end(), Later());
    const std::uint32_t slot = mTimedTasks.back().mSlot;
    mTimedTasks.pop_back();
    mDue.push_back(std::move(mSlots[slot]));
    mSlots[slot] = ScheduledTask();
    mFreeSlots.push_back(slot);
  }
  if (mTimedTasks.empty()) {
    // The armed expiry has nothing left to hand over, even if it is due already; a used-up
    // one is cleared.
    if (expiry || mNextExpiry != TimePoint::max()) arm(TimePoint::max());
  } else if (mTimedTasks.front().mWhen < mNextExpiry) {
    arm(mTimedTasks.front().mWhen);
  }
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
