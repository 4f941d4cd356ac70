#pragma once

#include "json_server/DeviceVocabulary.h"

#include <cstdint>

namespace Calverin {

// The heartbeat members of one device message.
struct HeartbeatReport {
  std::int64_t heartbeatCount = -1;  // -1: absent or not an integer
  MobileDeviceState reportedState = MobileDeviceState::Unknown;
  std::int64_t receivedAt = 0;  // ns since the epoch, system clock
};

}  // namespace Calverin
