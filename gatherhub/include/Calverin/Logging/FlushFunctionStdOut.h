#pragma once

#include <Calverin/Logging/Logger.h>

#include <ctime>
#include <string>

namespace Calverin {
namespace Logging {

// The daemon's console sink: "DD/MM/YYYY  HH:MM:SS\t<LEVEL>: <text>\n" in local time,
// flushed after every line.
class FlushFunctionStdOut {
 public:
  void operator()(const LogLine& line) const;

  // The line as written at the given moment (local time, whole seconds).
  static std::string Format(const LogLine& line, std::time_t when);
};

}  // namespace Logging
}  // namespace Calverin
