#pragma once

#include <Calverin/Engine/SpinFlag.h>

#include <cstdint>

namespace Calverin {

// A packet thread released the locks of its queue and found that a controller waited for one.
// On a core shared with that controller the waiter would never get in, since the thread takes
// the locks again at once: it gives way until the waiter has taken one of them. On a shared
// core the waiter mostly takes the lock, does its work and leaves while the packet thread is
// off the core, so what tells is the locks' count of takings (`takings`, their sum while the
// thread still held both), not whether one is held now. A waiter never gives up, so this ends
// at once on a core of its own; the bound (20 ms) only guards against a waiter the scheduler
// keeps off for long. Answers whether the waiter got in within it.
bool LetWaiterIn(const SpinFlag& lock, const SpinFlag& bigLock, std::uint32_t takings);

}  // namespace Calverin
