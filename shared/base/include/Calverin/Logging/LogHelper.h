#pragma once

#include <Calverin/Logging/Logger.h>

#include <sstream>

namespace Calverin {
namespace Logging {
namespace Detail {

// One log line under construction; hands the text to the logger when it goes out of scope.
// It does not filter: callers test IsAllowed() first (see FV_LOG).
class LogHelper {
 public:
  explicit LogHelper(LogLevel level) : mLevel(level) {}
  ~LogHelper();

  std::ostream& ss() { return mStream; }

  LogHelper(const LogHelper&) = delete;
  LogHelper& operator=(const LogHelper&) = delete;

 private:
  LogLevel mLevel;
  std::ostringstream mStream;
};

}  // namespace Detail
}  // namespace Logging
}  // namespace Calverin

// FV_LOG(WARNING) << "text " << value;  formats nothing unless the level passes. A loop
// that runs at most once, so that the macro is one statement even under an unbraced if/else.
#define FV_LOG(level)                                                                          \
  for (bool fvLogOnce_ = ::Calverin::Logging::Detail::IsAllowed(::Calverin::Logging::level); fvLogOnce_; \
       fvLogOnce_ = false)                                                                     \
  ::Calverin::Logging::Detail::LogHelper(::Calverin::Logging::level).ss()
