#pragma once

#include <Calverin/IPv4Address.h>
#include <Calverin/NetworkInterface.h>

#include "json_server/DeviceVocabulary.h"

#include <cstdint>

namespace Calverin {

// A device's heartbeat-side state: what it reports and what clients set for it.
struct HeartbeatSettings {
  MobileDeviceState reportedState = MobileDeviceState::Unknown;
  std::int64_t heartbeatInterval = 10000000000;  // ns
  std::int64_t maxFailCount = 0;
  std::int64_t abortDetectionInterval = 0;  // ns
  std::int64_t timeOffset = 0;              // ns, daemon clock minus device clock
  IPv4Address ipv4Address;
  // In report order. A listed record never changes: an update replaces it in the list.
  NetworkInterfaceList networkInfo;
  LogLevel logLevel = LogLevel::Info;
};

}  // namespace Calverin
