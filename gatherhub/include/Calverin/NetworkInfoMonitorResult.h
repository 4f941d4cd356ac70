#pragma once

#include <Calverin/MonitorResult.h>
#include <Calverin/NetworkInterface.h>

#include <cstdint>

namespace Calverin {

// One network-information sample: the time of the measurement (ns since the epoch) and
// the device's interfaces at that time, in the device's order.
class NetworkInfoMonitorResult : public MonitorResult {
 public:
  explicit NetworkInfoMonitorResult(std::int64_t time = 0) : timestamp(time) {}
  void shiftTime(std::int64_t amount) override { timestamp += amount; }
  std::int64_t timestamp;
  NetworkInterfaceList interfaces;
};

}  // namespace Calverin
