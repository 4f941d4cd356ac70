#pragma once

namespace Calverin {

// Asks the scheduler for the shortest time slice for the calling thread. A thread woken on a
// core that busy threads share waits until the scheduler's deadline for it, which lies a whole
// slice (about 3 ms by default) on: behind a few busy threads, a started stream's first frame
// would leave tens of milliseconds late. A short slice brings the deadline in, so the woken
// thread runs at once; its share of the core stays the same. For the threads of a CPU plan
// on a shared core. Kernels without custom slices for normal threads ignore the request.
void RequestShortTimeSlice();

// Makes the calling thread a batch thread with the default slice (whatever slice the thread
// that made it had): it gets its share of the processor, but its wake-ups never preempt the
// thread running on its core.
void BecomeBatchThread();

}  // namespace Calverin
