#pragma once

#include <Calverin/BasicSpinFlag.h>

namespace Calverin {
namespace Stack {

// Guards a worker's timed-task table. Whoever schedules a task and the worker handing due
// ones over hold it for a few hundred nanoseconds at a time, so a waiter pauses for a short
// while, then gives up its core on every attempt (the holder may share it): a std::mutex would
// put the waiter to sleep in the kernel, and each such sleep costs the holder a wake-up call
// that dwarfs the work under the lock.
using WorkerMutex = BasicSpinFlag<SpinPolicy::YieldFrom<100>>;

}  // namespace Stack
}  // namespace Calverin
