#pragma once

#include <Calverin/Logging/Logger.h>

#include <string>

namespace Calverin {
namespace Logging {

// Writes each log line as one syslog record "<LEVEL>: <text>" under a fixed identity,
// facility LOG_USER with LOG_PID. The log is opened and closed around every record.
class FlushFunctionSyslog {
 public:
  explicit FlushFunctionSyslog(std::string identity);

  void operator()(const LogLine& line) const;

  // The syslog priority of a level: INFO 6, WARNING 4, ERROR 3, CRITICAL 2, anything else 7.
  static int Priority(LogLevel level);

 private:
  // syslog keeps a pointer to the identity while the log is open, so it lives here.
  std::string mIdentity;
};

}  // namespace Logging
}  // namespace Calverin
