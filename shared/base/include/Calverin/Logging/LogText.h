#pragma once

#include <cstddef>
#include <sstream>
#include <string>

namespace Calverin {
namespace Logging {

// How much of one outside text a log line shows.
constexpr std::size_t kLogTextLimit = 512;

// A text from outside (a device, a client, the wire) made fit for one log line: control
// and non-ASCII bytes and the backslash escaped (\n, \r, \t, \\, \xHH), so that it can
// neither forge a line nor reach a terminal as an escape sequence, and cut after `limit`
// bytes of the original with "...(<n> bytes)" appended. Error replies to clients keep
// their texts as they are; only log lines go through this.
std::string LogText(const std::string& text, std::size_t limit = kLogTextLimit);

// The same for any value that can be streamed (what a throw site logs as its argument).
template <typename T>
std::string LogText(const T& value) {
  std::ostringstream printed;
  printed << value;
  return LogText(printed.str());
}

}  // namespace Logging
}  // namespace Calverin
