#pragma once

#include <cstdint>
#include <ostream>
#include <string>

namespace Calverin {
namespace Logging {

// Severities in rising order; the numeric values are part of the configuration format.
enum LogLevel : std::int32_t {
  TRACE = 0,
  INFO = 1,
  WARNING = 2,
  ERROR = 3,
  CRITICAL = 4,
};

// The level's name, or "UNKNOWN" for a value outside the enumeration.
const char* ToString(LogLevel level);

std::ostream& operator<<(std::ostream& os, LogLevel level);

// Exact, case-sensitive match of a level name; throws std::logic_error
// "invalid enumerator: <text>" otherwise.
LogLevel ParseLogLevel(const std::string& text);

}  // namespace Logging
}  // namespace Calverin
