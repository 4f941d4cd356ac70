#pragma once

#include <cstdint>
#include <string>

namespace Calverin {

// One entry of a device's own log, as the device reported it.
struct LogEntry {
  std::int32_t timestamp = 0;
  std::string message;
  std::string level;
};

}  // namespace Calverin
