#include "Worker.h"

#include <Calverin/Logging/LogHelper.h>

#include <boost/date_time/posix_time/posix_time_types.hpp>

#include <pthread.h>
#include <sched.h>

namespace Calverin {
namespace Stack {

Worker::Worker(int index, const WorkerConfig& config)
    : mWorkGuard(boost::asio::make_work_guard(mContext)),
      mTimer(mContext),
      mConfig(config),
      mIndex(index),
      mThread([this] { run_thread(); }) {}

Worker::~Worker() {
  FV_LOG(TRACE) << "Cleaning up dispatcher thread.";
  mWorkGuard.reset();
  mContext.stop();
  if (mThread.joinable()) mThread.join();
  std::lock_guard<std::mutex> lock(mMutex);
  mTimedTasks.clear();
}

void Worker::run_thread() {
  pthread_setname_np(pthread_self(), "Stack");
  if (mConfig.mPinned && mConfig.mCore >= 0 && mConfig.mCore < CPU_SETSIZE) {
    cpu_set_t set;
    CPU_ZERO(&set);
    CPU_SET(mConfig.mCore, &set);
    // A core the host lacks is refused; the thread then keeps its inherited affinity.
    pthread_setaffinity_np(pthread_self(), sizeof set, &set);
  }
  for (;;) {
    try {
      mContext.run();
      return;
    } catch (...) {
      // Only exceptions outside std::exception get here (tasks must not throw
      // them); the rest of that batch is lost, the worker carries on.
      FV_LOG(ERROR) << "Scheduler: task failed with an unknown exception";
    }
  }
}

void Worker::addTimedTask(TimePoint when, ScheduledTask task) {
  std::lock_guard<std::mutex> lock(mMutex);
  const bool wasEmpty = mTimedTasks.empty();
  // upper_bound keeps tasks with equal due times in the order they were scheduled.
  mTimedTasks.emplace_hint(mTimedTasks.upper_bound(when), when, std::move(task));
  if (wasEmpty || mNextExpiry > when) arm(when);
}

void Worker::arm(TimePoint when) {
  const auto now = std::chrono::steady_clock::now();
  const auto utcNow = boost::posix_time::microsec_clock::universal_time();
  const auto delta = std::chrono::duration_cast<std::chrono::microseconds>(when - now);
  mTimer.expires_at(utcNow + boost::posix_time::microseconds(delta.count()));  // cancels a pending wait
  mTimer.async_wait([this](const boost::system::error_code& error) { onTimeout(error); });
  mNextExpiry = when;
}

void Worker::onTimeout(const boost::system::error_code& error) {
  if (error) return;  // cancelled by a re-arm
  const auto now = std::chrono::steady_clock::now();
  std::lock_guard<std::mutex> lock(mMutex);
  if (mTimedTasks.empty()) {
    FV_LOG(ERROR) << "Worker::onTimeout: there are no scheduled tasks. This is not expected.";
    return;
  }
  while (!mTimedTasks.empty()) {
    auto first = mTimedTasks.begin();
    if (first->first > now) {
      arm(first->first);
      return;
    }
    first->second.call();
    mTimedTasks.erase(first);
  }
  // A wait armed while this expiry was already queued would find nothing to do.
  mTimer.cancel();
  mNextExpiry = TimePoint::max();
}

}  // namespace Stack
}  // namespace Calverin
