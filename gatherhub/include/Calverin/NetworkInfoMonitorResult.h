#pragma once

#include <Calverin/MonitorResult.h>

#include <cstdint>

namespace Calverin {

// One network-information sample: the time of the measurement (ns since the epoch).
class NetworkInfoMonitorResult : public MonitorResult {
 public:
  explicit NetworkInfoMonitorResult(std::int64_t time = 0) : timestamp(time) {}
  void shiftTime(std::int64_t amount) override { timestamp += amount; }
  std::int64_t timestamp;
};

}  // namespace Calverin
