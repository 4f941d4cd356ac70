/*
 * Formats each log line as a local time stamp, a tab, the level and the message, then writes it to
 * standard output under a file-wide mutex so that lines from concurrent threads never interleave.
 */
#include <Calverin/Logging/FlushFunctionStdOut.h>

#include <cstdio>
#include <iostream>
#include <mutex>

namespace Calverin {
namespace Logging {

namespace {
// Both daemon threads log; one line must not tear another.
std::mutex sStdOutMutex;
}  // namespace

std::string FlushFunctionStdOut::Format(const LogLine& line, std::time_t when) {
  std::tm local{};
  localtime_r(&when, &local);
  const std::string year = std::to_string(local.tm_year + 1900);
  char stamp[64];
  // Day and month come first and two spaces separate date from time; tm_year counts from 1900 and
  // tm_mon from 0, hence the additions.
  std::snprintf(stamp, sizeof stamp, "%02d/%02d/%s  %02d:%02d:%02d", local.tm_mday, local.tm_mon + 1,
                year.c_str(), local.tm_hour, local.tm_min, local.tm_sec);
  return std::string(stamp) + "\t" + ToString(line.first) + ": " + line.second + "\n";
}

void FlushFunctionStdOut::operator()(const LogLine& line) const {
  // The text is built before locking, so the mutex covers only the write and flush.
  const std::string text = Format(line, std::time(nullptr));
  std::lock_guard<std::mutex> lock(sStdOutMutex);
  std::cout << text << std::flush;
}

}  // namespace Logging
}  // namespace Calverin
