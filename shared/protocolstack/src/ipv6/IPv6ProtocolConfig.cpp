#include <Calverin/Stack/IPv6ProtocolConfig.h>

#include <Calverin/Stack/Random.h>

namespace Calverin {
namespace Stack {

constexpr std::chrono::milliseconds IPv6ProtocolConfig::DefaultBaseReachableTime;
constexpr std::chrono::milliseconds IPv6ProtocolConfig::DefaultRetransTime;

std::chrono::milliseconds IPv6ProtocolConfig::DrawReachableTime(std::chrono::milliseconds base) {
  // ReachableTime is drawn between 0.5 and 1.5 times BaseReachableTime (RFC 4861 §6.3.2,
  // MIN_RANDOM_FACTOR and MAX_RANDOM_FACTOR), so that neighbours do not probe in step.
  const double scaled = static_cast<double>(base.count()) * GetRandomNumber(0.5, 1.5) + 0.5;
  return std::chrono::milliseconds(static_cast<std::int64_t>(scaled));
}

}  // namespace Stack
}  // namespace Calverin
