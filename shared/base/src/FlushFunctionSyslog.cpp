#include <Calverin/Logging/FlushFunctionSyslog.h>

#include <syslog.h>

#include <utility>

namespace Calverin {
namespace Logging {

FlushFunctionSyslog::FlushFunctionSyslog(std::string identity) : mIdentity(std::move(identity)) {}

int FlushFunctionSyslog::Priority(LogLevel level) {
  switch (level) {
    case INFO: return LOG_INFO;
    case WARNING: return LOG_WARNING;
    case ERROR: return LOG_ERR;
    case CRITICAL: return LOG_CRIT;
    default: return LOG_DEBUG;
  }
}

void FlushFunctionSyslog::operator()(const LogLine& line) const {
  const std::string record = std::string(ToString(line.first)) + ": " + line.second;
  openlog(mIdentity.c_str(), LOG_PID, LOG_USER);
  // "%s" so that the text is never taken as a format.
  syslog(Priority(line.first), "%s", record.c_str());
  closelog();
}

}  // namespace Logging
}  // namespace Calverin
