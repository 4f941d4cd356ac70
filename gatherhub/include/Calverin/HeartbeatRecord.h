#pragma once

#include <cstdint>

namespace Calverin {

// What the daemon noted of a device's heartbeats.
struct HeartbeatRecord {
  std::int64_t lastHeartbeatTime = 0;  // ns since the epoch, system clock
  std::int64_t lastReportedCount = 0;  // the last "heartbeatcount"; -1 when a heartbeat had none
  std::int64_t appliedCount = 0;       // heartbeats applied
};

}  // namespace Calverin
