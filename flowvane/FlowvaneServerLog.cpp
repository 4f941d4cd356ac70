/*
 * Hands each log line to syslog under the name "flowvane" and, while log_to_stdout is set, also
 * prints it on standard output after the seconds and milliseconds since the first line printed
 * there. One mutex serialises both sinks, so lines from different threads never interleave.
 */
#include <Calverin/FlowvaneServer.h>

#include <Calverin/Logging/FlushFunctionSyslog.h>

#include <boost/optional.hpp>

#include <chrono>
#include <cstdio>
#include <iomanip>
#include <iostream>
#include <mutex>

namespace Calverin {

bool FlowvaneServer::log_to_stdout = false;

namespace {
const Logging::FlushFunctionSyslog sSyslog("flowvane");
std::mutex sSinkMutex;
boost::optional<std::chrono::system_clock::time_point> sStdoutOrigin;
}  // namespace

void FlowvaneServer::write_log(const Logging::LogLine& line) {
  // Logging must never throw out of a line's hand-over (it would end the process).
  try {
    std::lock_guard<std::mutex> lock(sSinkMutex);
    if (log_to_stdout) {
      const auto now = std::chrono::system_clock::now();
      if (!sStdoutOrigin) sStdoutOrigin = now;
      const auto elapsed = std::chrono::duration_cast<std::chrono::milliseconds>(now - *sStdoutOrigin).count();
      // For example, 12345 ms since the origin prints "12.345", and 7 ms prints "0.007". The fill
      // is put back to a space so that the line's own text is not padded with zeros.
      std::cout << elapsed / 1000 << "." << std::setw(3) << std::setfill('0') << elapsed % 1000 << std::setfill(' ')
                << " " << line.first << " " << line.second << "\n"
                << std::flush;
    }
    sSyslog(line);
  } catch (...) {
  }
}

}  // namespace Calverin
