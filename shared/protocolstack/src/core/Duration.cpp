/*
 * Formats chrono durations for logs: the stream operators print the whole count with a unit word,
 * while ToString gives a compact form that steps to the next coarser unit once a count passes its
 * limit, truncating at each step. GetSystemTime reads the system clock in nanoseconds or
 * microseconds.
 */
#include <Calverin/Stack/Duration.h>

#include <Calverin/Time/Nanoseconds.h>

namespace Calverin {
namespace Stack {

std::ostream& operator<<(std::ostream& os, std::chrono::nanoseconds d) { return os << d.count() << " nanoseconds"; }
std::ostream& operator<<(std::ostream& os, std::chrono::microseconds d) { return os << d.count() << " microseconds"; }
std::ostream& operator<<(std::ostream& os, std::chrono::milliseconds d) { return os << d.count() << " milliseconds"; }
std::ostream& operator<<(std::ostream& os, std::chrono::seconds d) { return os << d.count() << " seconds"; }
std::ostream& operator<<(std::ostream& os, std::chrono::minutes d) { return os << d.count() << " minutes"; }
std::ostream& operator<<(std::ostream& os, std::chrono::hours d) { return os << d.count() << " hours"; }

std::string ToString(std::chrono::seconds d) { return std::to_string(static_cast<long long>(d.count())) + "s"; }

std::string ToString(std::chrono::milliseconds d) {
  // 1000ms stays "1000ms", but 1500ms becomes "1s"; a negative count always takes this first
  // branch.
  if (d.count() <= 1000) return std::to_string(static_cast<long long>(d.count())) + "ms";
  return ToString(std::chrono::seconds(d.count() / 1000));
}

std::string ToString(std::chrono::microseconds d) {
  // The limit is 10000, so 25000us becomes "25ms", the division dropping any remainder.
  if (d.count() <= 10000) return std::to_string(static_cast<long long>(d.count())) + "us";
  return ToString(std::chrono::milliseconds(d.count() / 1000));
}

std::string ToString(std::chrono::nanoseconds d) {
  if (d.count() <= 10000) return std::to_string(static_cast<long long>(d.count())) + "ns";
  // The steps chain: 2500000ns becomes 2500us, which is at most 10000 and prints as "2500us".
  return ToString(std::chrono::microseconds(d.count() / 1000));
}

void GetSystemTime(std::chrono::nanoseconds& now) {
  now = std::chrono::nanoseconds(SystemNanosNow());
}

void GetSystemTime(std::chrono::microseconds& now) {
  std::chrono::nanoseconds ns;
  GetSystemTime(ns);
  // Integer division drops the sub-microsecond part.
  now = std::chrono::microseconds(ns.count() / 1000);
}

}  // namespace Stack
}  // namespace Calverin
