#pragma once

#include "core/Worker.h"

#include <Calverin/Stack/Scheduler.h>

#include <boost/asio/io_context_strand.hpp>

#include <atomic>
#include <cstddef>
#include <memory>
#include <mutex>
#include <vector>

namespace Calverin {
namespace Stack {

class Scheduler::Impl : public std::enable_shared_from_this<Scheduler::Impl> {
 public:
  explicit Impl(Worker& worker);
  ~Impl();

  void dispatch(Task&& task);
  // Due timed tasks of this scheduler, in due order, queued under one lock; returns whether
  // they need a batch run started (startBatchRun), which the caller does once it has given
  // the tasks of every scheduler due with them.
  bool dispatch(ScheduledTask* first, ScheduledTask* last);
  // On the worker thread, in one of its event loop's handlers: starts a batch run; with
  // `runNow`, runs it at once when nothing else on the strand runs.
  void startBatchRun(bool runNow);
  void schedule(Task&& task, TimePoint when);
  void postContinuation(Task&& task) { mContinuations.push_back(std::move(task)); }
  void stop();

  std::atomic<bool> mStopped{false};
  Worker* mWorker;
  PacketBufferFactory* mPacketBufferFactory = nullptr;
  PacketBufferFactory* mPreviousPacketBufferFactory = nullptr;
  std::vector<Task> mQueue;
  std::vector<Task> mBatch;
  std::size_t mMaxTasksSize = 0;
  std::vector<Task> mContinuations;
  std::mutex mMutex;  // guards mQueue only
  boost::asio::io_context::strand mStrand;
  // Live Scheduler handles; the last one to go stops the queue.
  std::atomic<unsigned> mHandles{1};

 private:
  void postBatchRun();
  void run_batch();
  static void RunBatch(void* impl);
  static void run_task(Task& task);
};

}  // namespace Stack
}  // namespace Calverin
