#pragma once

#include <Calverin/Logging/Logger.h>

#include <chrono>
#include <memory>
#include <string>

namespace Calverin {
namespace Logging {

// Writes each log line as one syslog record "<LEVEL>: <text>" under a fixed identity,
// facility LOG_USER with the process id, to the local syslog socket. The socket is opened
// with the first record and kept; a record that cannot be sent reopens it once and tries
// again. While the socket cannot be opened at all, records are dropped and opening is
// tried again after the retry interval, so a host without syslog costs no system call
// per line. Copies share the connection; records never interleave.
class FlushFunctionSyslog {
 public:
  static constexpr const char* kSocketPath = "/dev/log";

  explicit FlushFunctionSyslog(std::string identity, std::string socketPath = kSocketPath,
                               std::chrono::milliseconds retryInterval = std::chrono::seconds(1));

  void operator()(const LogLine& line) const;

  // The syslog priority of a level: INFO 6, WARNING 4, ERROR 3, CRITICAL 2, anything else 7.
  static int Priority(LogLevel level);

 private:
  class Connection;

  std::string mIdentity;
  std::shared_ptr<Connection> mConnection;
};

}  // namespace Logging
}  // namespace Calverin
