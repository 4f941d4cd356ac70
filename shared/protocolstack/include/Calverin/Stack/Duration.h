#pragma once

#include <chrono>
#include <ostream>
#include <string>

namespace Calverin {
namespace Stack {

// "<count> nanoseconds", "<count> seconds", "<count> hours", ...
std::ostream& operator<<(std::ostream& os, std::chrono::nanoseconds d);
std::ostream& operator<<(std::ostream& os, std::chrono::microseconds d);
std::ostream& operator<<(std::ostream& os, std::chrono::milliseconds d);
std::ostream& operator<<(std::ostream& os, std::chrono::seconds d);
std::ostream& operator<<(std::ostream& os, std::chrono::minutes d);
std::ostream& operator<<(std::ostream& os, std::chrono::hours d);

// Short texts for log lines: counts above the unit's limit move to the next
// larger unit (truncating), e.g. 10001 ns -> "10us", 1001 ms -> "1s".
std::string ToString(std::chrono::nanoseconds d);
std::string ToString(std::chrono::microseconds d);
std::string ToString(std::chrono::milliseconds d);
std::string ToString(std::chrono::seconds d);

// The wall-clock time since the epoch.
void GetSystemTime(std::chrono::nanoseconds& now);
void GetSystemTime(std::chrono::microseconds& now);

}  // namespace Stack
}  // namespace Calverin
