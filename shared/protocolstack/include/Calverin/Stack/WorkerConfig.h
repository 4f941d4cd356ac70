#pragma once

#include <vector>

namespace Calverin {
namespace Stack {

// One "Stack" worker thread: pinned to mCore, or left with the affinity it inherits.
// mPolls: the core is the thread's own, so between tasks it keeps polling its event loop
// instead of sleeping in the kernel; a task handed to it then runs without a wake-up, whose
// latency (tens of microseconds, more on a busy machine) would otherwise dominate an answer.
// Only after a couple of milliseconds without any work does it sleep until work comes.
struct WorkerConfig {
  bool mPinned = false;
  int mCore = 0;
  bool mPolls = false;
};

// The workers of one pool; entry i describes worker i.
using WorkerPoolConfig = std::vector<WorkerConfig>;

}  // namespace Stack
}  // namespace Calverin
