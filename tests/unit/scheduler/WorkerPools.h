#pragma once

#include <Calverin/Stack/Scheduler.h>

#include <future>
#include <string>
#include <vector>

namespace SchedulerTesting {

// The worker pools of this test program, configured once before any test runs:
// pool 0 has three workers (pinned to the first and second allowed core, and to
// core 5000, which does not exist); pool 1 is empty.
struct PoolLayout {
  std::vector<int> pinnedCores;      // the cores of workers 0 and 1
  std::string inheritedAffinity;     // Cpus_allowed_list of the thread that built the pools
};
const PoolLayout& Layout();

// Linux thread id of the calling thread.
long ThreadId();
// A field of /proc/self/task/<tid>/status, or the thread's comm for "Name".
std::string TaskField(long tid, const std::string& field);

// Holds the worker of `blocker` until release() (or destruction), so that work
// given to other schedulers of that worker piles up into one batch.
class WorkerBlock {
 public:
  explicit WorkerBlock(const Calverin::Stack::Scheduler& blocker);
  ~WorkerBlock() { release(); }
  void release();

 private:
  std::promise<void> mGate;
  bool mReleased = false;
};

}  // namespace SchedulerTesting
