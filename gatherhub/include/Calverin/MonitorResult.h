#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace Calverin {

// One sample of a monitor; its times move when the device's results are corrected.
class MonitorResult {
 public:
  virtual ~MonitorResult() = default;
  virtual void shiftTime(std::int64_t amount) = 0;
};

// The samples of one monitor of a scenario run, in the device's order.
struct MonitorResultSet {
  std::int32_t id = 0;
  std::string type;
  std::vector<std::shared_ptr<MonitorResult>> results;
};

}  // namespace Calverin
