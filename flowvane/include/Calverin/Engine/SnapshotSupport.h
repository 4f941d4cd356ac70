#pragma once

#include <cstdint>
#include <utility>

namespace Calverin {

// Snapshot windows end at multiples of their interval on the system clock.
struct SnapshotSupport {
  // The first boundary after t, and t's distance past the previous one (ns).
  static std::pair<int64_t, int64_t> next_snapshot_time(int64_t t, int64_t interval) {
    const int64_t remainder = t % interval;
    return {t - remainder + interval, remainder};
  }
};

}  // namespace Calverin
