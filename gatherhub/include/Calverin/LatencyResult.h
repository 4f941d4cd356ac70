#pragma once

#include <cstdint>

namespace Calverin {

// One latency figure of a flow result; a member the device left out stays 0.
struct LatencyResult {
  std::int64_t minimum = 0;
  std::int64_t average = 0;
  std::int64_t maximum = 0;
  std::int64_t jitter = 0;
  std::int64_t invalid = 0;
};

}  // namespace Calverin
