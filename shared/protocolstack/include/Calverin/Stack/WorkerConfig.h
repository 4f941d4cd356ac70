#pragma once

#include <vector>

namespace Calverin {
namespace Stack {

// One "Stack" worker thread: pinned to mCore, or left with the affinity it inherits.
struct WorkerConfig {
  bool mPinned = false;
  int mCore = 0;
};

// The workers of one pool; entry i describes worker i.
using WorkerPoolConfig = std::vector<WorkerConfig>;

}  // namespace Stack
}  // namespace Calverin
