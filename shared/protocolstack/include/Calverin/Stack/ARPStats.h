#pragma once

#include <cstdint>

namespace Calverin {
namespace Stack {

// The ARP layer's receive counters.
struct ARPStats {
  std::uint64_t mAccepted = 0;
  std::uint64_t mRequestsReceived = 0;
  std::uint64_t mResponsesReceived = 0;
  std::uint64_t mOtherOperations = 0;
};

}  // namespace Stack
}  // namespace Calverin
