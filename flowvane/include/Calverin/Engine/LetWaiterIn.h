#pragma once

#include <Calverin/Engine/SpinFlag.h>

#include <cstdint>

namespace Calverin {

// A packet thread released the locks of its queue and found that a controller waits for one.
// On a core shared with that controller the waiter would never get in, since the thread takes
// the locks again at once: it gives way until a thread has come for one of them. On a shared
// core the waiter mostly takes the lock, does its work and leaves while the packet thread is
// off the core, so what tells is the locks' count of visits (`visits`, their sum while the
// thread still held both), not whether one is held now; a try that fails counts too, since a
// thread that tries gives up rather than wait. On a core of its own a waiter spins, so this
// ends at once; the bound (20 ms) only guards against a waiter the scheduler keeps off for
// long. Answers whether a visit came within it.
bool LetWaiterIn(const SpinFlag& lock, const SpinFlag& bigLock, std::uint32_t visits);

}  // namespace Calverin
