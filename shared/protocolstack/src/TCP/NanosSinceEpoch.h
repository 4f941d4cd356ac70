#pragma once

#include <chrono>
#include <cstdint>

namespace Calverin {
namespace Stack {
namespace TCP {

// A system-clock time as the nanoseconds that statistics and rate limits count in.
inline std::int64_t Nanos(std::chrono::system_clock::time_point t) {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(t.time_since_epoch()).count();
}

}  // namespace TCP
}  // namespace Stack
}  // namespace Calverin
