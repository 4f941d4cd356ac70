#pragma once

#include <Calverin/Logging/LogLevel.h>

#include <boost/function.hpp>

#include <memory>
#include <string>
#include <utility>

namespace Calverin {
namespace Logging {

using LogLine = std::pair<LogLevel, std::string>;
using FlushFunction = boost::function<void(const LogLine&)>;

struct LoggerImpl;

// The process-wide logger. It filters nothing by itself: call sites ask
// isAllowed() and the installed flush function decides where lines go.
class Logger {
 public:
  static Logger& Instance();

  void setFlushFunction(const FlushFunction& function);
  void setTreshold(LogLevel level);
  LogLevel getTreshold() const;
  bool isAllowed(LogLevel level) const {
    return static_cast<std::int32_t>(*mTreshold) <= static_cast<std::int32_t>(level);
  }

  void log(LogLevel level, const std::string& text);
  void flush(const LogLine& line);

  Logger(const Logger&) = delete;
  Logger& operator=(const Logger&) = delete;

 private:
  Logger();
  ~Logger();

  std::unique_ptr<LoggerImpl> mImpl;
  // Points into mImpl so that isAllowed stays one load and one comparison.
  const LogLevel* mTreshold;
};

namespace Detail {

void SetTreshold(LogLevel level);
LogLevel GetTreshold();
inline bool IsAllowed(LogLevel level) { return Logger::Instance().isAllowed(level); }

}  // namespace Detail
}  // namespace Logging
}  // namespace Calverin
