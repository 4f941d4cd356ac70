/*
 * Checks how rethrowAsCommunicationError sorts whatever exception is in flight into an RPC error.
 * Each table case throws something, and map catches it, calls the mapper inside a catch-all, and
 * catches the resulting RPC::Exception. It records the exception's chain of type names, its
 * message and every line logged at TRACE level. The table expects communication client errors to
 * pass through unchanged and unlogged, validation and heartbeat-variable errors to become
 * ConfigError with one log line, and any other std::exception or non-exception to become
 * TechnicalError.
 */
#include <Calverin/Communication/Exceptions.h>
#include <Calverin/ExceptionMapper.h>
#include <Calverin/HeartbeatVariableError.h>
#include <Calverin/ValidationFailedException.h>

#include "LogCapture.h"

#include <gtest/gtest.h>

#include <functional>
#include <stdexcept>
#include <string>
#include <vector>

using namespace Calverin;

namespace {

struct Mapped {
  std::vector<std::string> names;
  std::string message;
  std::vector<std::string> log;
};

// Runs raise and returns what the mapper turned it into. The mapper is called inside catch (...)
// so that there is a current exception to rethrow. Anything it throws that is not an
// RPC::Exception propagates out of map, and gtest reports it. The capture is created before the
// throw so it holds every line logged during the throw and the mapping.
Mapped map(const std::function<void()>& raise) {
  Testing::LogCapture log(Logging::TRACE);
  Mapped mapped;
  try {
    try {
      raise();
    } catch (...) {
      rethrowAsCommunicationError();
    }
  } catch (const RPC::Exception& e) {
    // getDetails yields a tuple of the type-name chain, from general to specific, and the message.
    // DeviceAlreadyLocked("alice") gives {"DomainError", "ConfigError", "DeviceAlreadyLocked"} and
    // "alice".
    mapped.names = std::get<0>(e.getDetails());
    mapped.message = std::get<1>(e.getDetails());
  }
  mapped.log = log.texts();
  return mapped;
}

using Names = std::vector<std::string>;

}  // namespace

TEST(ExceptionMapper, SortsEveryErrorByType) {
  const struct {
    const char* label;
    std::function<void()> raise;
    Names names;
    std::string message;
    std::string logLine;  // empty: nothing logged
  } cases[] = {
      {"client error unchanged", [] { throw Communication::DeviceNotLocked(); },
       {"DomainError", "ConfigError", "DeviceNotLocked"}, "", ""},
      {"locked by another", [] { throw Communication::DeviceAlreadyLocked(std::string("alice")); },
       {"DomainError", "ConfigError", "DeviceAlreadyLocked"}, "alice", ""},
      {"validation", [] { throw ValidationFailedException("Stream should have at least 1 frame"); },
       {"DomainError", "ConfigError"}, "Stream should have at least 1 frame",
       "Rethrowing ValidationFailedException as ConfigError: Stream should have at least 1 frame"},
      {"variable refused", [] { throw HeartbeatVariableError("bad interval"); }, {"DomainError", "ConfigError"},
       "bad interval", "Rethrowing HeartbeatVariableError as ConfigError: bad interval"},
      {"heartbeat failure", [] { throw HeartbeatError("scenario-parse-error"); }, {"TechnicalError"},
       "scenario-parse-error", "Rethrowing std::exception as TechnicalError: scenario-parse-error"},
      {"standard error", [] { throw std::out_of_range("Unknown value!"); }, {"TechnicalError"}, "Unknown value!",
       "Rethrowing std::exception as TechnicalError: Unknown value!"},
      {"not an exception", [] { throw 42; }, {"TechnicalError"}, "Unknown exception",
       "Rethrowing Technical error: unknown exception"},
  };
  for (const auto& c : cases) {
    // All cases share one test, so the label is attached to any failure below.
    SCOPED_TRACE(c.label);
    const auto mapped = map(c.raise);
    EXPECT_EQ(mapped.names, c.names);
    EXPECT_EQ(mapped.message, c.message);
    // An empty expected line means nothing may be logged; otherwise exactly one line with that
    // text.
    if (c.logLine.empty()) {
      EXPECT_TRUE(mapped.log.empty());
    } else {
      EXPECT_EQ(mapped.log, (std::vector<std::string>{c.logLine}));
    }
  }
}
