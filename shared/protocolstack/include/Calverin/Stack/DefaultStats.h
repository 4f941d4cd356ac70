#pragma once

#include <cstdint>

namespace Calverin {
namespace Stack {

// The two counters most layers and sessions keep.
struct DefaultStats {
  std::uint64_t mReceived = 0;
  std::uint64_t mSent = 0;
};

}  // namespace Stack
}  // namespace Calverin
