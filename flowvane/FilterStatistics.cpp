/*
 * Appends one tab-separated line per non-empty filter text to filter-parse-results, in KQSTATSPATH
 * or else the working directory. Each line holds the build version, Y or N for whether the native
 * parser accepted the text, and the text itself. Lines are written only when the preferences
 * enable statistics; that setting is read once, and write failures are logged as warnings and
 * never reach the caller.
 */
#include <Calverin/Engine/FilterStatistics.h>

#include <Calverin/Logging/LogHelper.h>
#include <Calverin/Preferences.h>

#include <cstdlib>
#include <fstream>

namespace Calverin {
namespace {

const std::string& StatisticsFile() {
  static const std::string path = [] {
    const char* directory = std::getenv("KQSTATSPATH");
    // The path is fixed on first use; later changes to the environment are ignored.
    return std::string(directory ? directory : ".") + "/filter-parse-results";
  }();
  return path;
}

}  // namespace

std::string Statistics::FormatLine(const std::string& text, bool parsed) {
  return std::string(FLOWVANE_VERSION) + "\t" + (parsed ? "Y" : "N") + "\t" + text + "\n";
}

void Statistics::log_filter(const std::string& text, bool parsed) {
  if (text.empty()) return;
  // The preference is read on the first call only.
  static const bool enabled = GetStatisticsEnabled();
  if (!enabled) return;
  try {
    std::ofstream out(StatisticsFile(), std::ios::app);
    if (!out) return;
    // Exceptions are turned on only after a successful open, so later write errors reach the catch
    // below.
    out.exceptions(std::ios::badbit | std::ios::failbit);
    out << FormatLine(text, parsed);
    out.close();
  } catch (const std::exception& e) {
    FV_LOG(WARNING) << "Failed to write statistics. Reason: " << e.what();
  } catch (...) {
    FV_LOG(WARNING) << "Failed to write statistics. Reason: unknown exception.";
  }
}

}  // namespace Calverin
