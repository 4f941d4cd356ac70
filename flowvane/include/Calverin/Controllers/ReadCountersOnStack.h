#pragma once

#include <Calverin/Controllers/RunOnStack.h>
#include <Calverin/Stack/Duration.h>

#include <chrono>
#include <utility>

namespace Calverin {

// The system clock in nanoseconds and a snapshot of counters, read together on the port's
// stack thread, so that the time stamp belongs to the counts.
template <typename Snapshot, typename Read>
std::pair<long, Snapshot> ReadCountersOnStack(const Stack::ProtocolStack& stack, Read read) {
  return RunOnStack(stack, [read](Stack::Internal in) {
    std::chrono::nanoseconds now;
    Stack::GetSystemTime(now);
    return std::make_pair(static_cast<long>(now.count()), read(in));
  });
}

}  // namespace Calverin
