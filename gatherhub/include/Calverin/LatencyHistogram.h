#pragma once

#include <cstdint>
#include <vector>

namespace Calverin {

// The latency distribution of a flow: counts below and above the range, and the buckets.
struct LatencyHistogram {
  std::int64_t belowCount = 0;
  std::int64_t aboveCount = 0;
  std::vector<std::int64_t> buckets;
};

}  // namespace Calverin
