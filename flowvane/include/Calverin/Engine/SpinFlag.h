#pragma once

#include <Calverin/BasicSpinFlag.h>

namespace Calverin {

// The packet engine's lock. A waiter gives up its core once every 1024 attempts: on a core
// shared with the holder, spinning only keeps the holder from finishing. Packet threads never
// sleep while holding one.
using SpinFlag = BasicSpinFlag<SpinPolicy::YieldEvery<1024>>;

}  // namespace Calverin
