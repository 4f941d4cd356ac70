#pragma once

#include <Calverin/Engine/BasicSnapshot.h>

#include <cstdint>
#include <vector>

namespace Calverin {

// What a traffic interface received in one window (or in total), split by destination.
struct PortSnapshot {
  BasicSnapshot mUnicast;
  BasicSnapshot mMulticast;
};

// Closed windows of an interface: entry i of one list belongs to entry i of the other.
struct PortHistory {
  std::int64_t mInterval = 0;
  std::vector<PortSnapshot> mIntervalSnapshots;
  std::vector<PortSnapshot> mCumulativeSnapshots;
};

}  // namespace Calverin
