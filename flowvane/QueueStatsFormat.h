#pragma once

#include <cmath>
#include <cstdint>
#include <iomanip>
#include <sstream>
#include <string>

namespace Calverin {

// The pieces of the receive and transmit queues' statistics lines.
struct QueueStatsFormat {
  // Megabits of one second with three decimals.
  static double Megabits(uint64_t wireBytes) {
    return std::floor(static_cast<double>(wireBytes) * 8.0 / 1000.0 + 0.5) / 1000.0;
  }
  static uint64_t Per(uint64_t value, uint64_t divisor) { return divisor == 0 ? 0 : value / divisor; }
  // A mean with one decimal.
  static double Mean(uint64_t value, uint64_t divisor) {
    return divisor == 0 ? 0.0 : std::floor(static_cast<double>(value) * 10.0 / divisor + 0.5) / 10.0;
  }
  static void Heading(std::ostringstream& os, const char* direction, const std::string& name, int queue) {
    os << "===== " << direction << " stats for " << std::setw(10) << std::right << name << std::setw(0) << "["
       << queue << "]:";
  }
};

}  // namespace Calverin
