/*
 * Maps levels to and from their names, and keeps one process-wide Logger whose threshold and flush
 * function sit in a separately allocated impl. A LogHelper collects text in a stream and hands it
 * to that Logger when destroyed. Logger::log forwards every line to the flush function whatever
 * its level; the threshold is only stored and read here.
 */
#include <Calverin/Logging/LogHelper.h>
#include <Calverin/Logging/Logger.h>

#include <stdexcept>

namespace Calverin {
namespace Logging {

namespace {
// Looked up by the level's numeric value, so the order must follow the enumerators from TRACE to
// CRITICAL.
const char* const kNames[] = {"TRACE", "INFO", "WARNING", "ERROR", "CRITICAL"};
}

const char* ToString(LogLevel level) {
  const auto value = static_cast<std::int32_t>(level);
  return (value >= TRACE && value <= CRITICAL) ? kNames[value] : "UNKNOWN";
}

std::ostream& operator<<(std::ostream& os, LogLevel level) { return os << ToString(level); }

// The match is exact and case-sensitive: "info" throws.
LogLevel ParseLogLevel(const std::string& text) {
  for (std::int32_t value = TRACE; value <= CRITICAL; ++value) {
    if (text == kNames[value]) return static_cast<LogLevel>(value);
  }
  throw std::logic_error("invalid enumerator: " + text);
}

struct LoggerImpl {
  LogLevel mTreshold = WARNING;
  FlushFunction mFlush;
};

// mTreshold points into the impl the Logger owns, so the pointer stays valid as long as the Logger
// does.
Logger::Logger() : mImpl(new LoggerImpl), mTreshold(&mImpl->mTreshold) {}
Logger::~Logger() = default;

Logger& Logger::Instance() {
  // Created on first use and kept until program exit.
  static Logger instance;
  return instance;
}

void Logger::setFlushFunction(const FlushFunction& function) { mImpl->mFlush = function; }
void Logger::setTreshold(LogLevel level) { mImpl->mTreshold = level; }
LogLevel Logger::getTreshold() const { return mImpl->mTreshold; }

void Logger::log(LogLevel level, const std::string& text) { flush(LogLine(level, text)); }

void Logger::flush(const LogLine& line) {
  // Without a flush function, lines are dropped.
  if (mImpl->mFlush) mImpl->mFlush(line);
}

namespace Detail {

void SetTreshold(LogLevel level) { Logger::Instance().setTreshold(level); }
LogLevel GetTreshold() { return Logger::Instance().getTreshold(); }

// Everything streamed into the helper becomes one log call at its level.
LogHelper::~LogHelper() { Logger::Instance().log(mLevel, mStream.str()); }

}  // namespace Detail
}  // namespace Logging
}  // namespace Calverin
