#pragma once

#include <string>

namespace Calverin {

// The filter statistics file "filter-parse-results" in the KQSTATSPATH
// directory (default "."), written while statistics are enabled.
class Statistics {
 public:
  // Appends "<version>\t<Y|N>\t<text>\n"; an empty text writes nothing.
  // Failures are logged, never thrown.
  static void log_filter(const std::string& text, bool parsed);
  // The line log_filter writes.
  static std::string FormatLine(const std::string& text, bool parsed);
};

}  // namespace Calverin
