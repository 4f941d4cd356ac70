#include <Calverin/Stack/IPv6Lifetime.h>

#include <limits>

namespace Calverin {
namespace Stack {

IPv6TimePoint IPv6LifetimeEnd(IPv6TimePoint now, std::int64_t seconds) {
  using Limits = std::numeric_limits<std::int64_t>;
  if (seconds == Limits::max()) return IPv6Never;
  // Summed wide: a lifetime of up to 2^63 seconds is far more nanoseconds than 64 bits hold.
  const __int128 end = static_cast<__int128>(now.time_since_epoch().count()) + static_cast<__int128>(seconds) * 1000000000;
  if (end >= Limits::max()) return IPv6Never;
  if (end <= Limits::min()) return IPv6TimePoint::min();
  return IPv6TimePoint(std::chrono::nanoseconds(static_cast<std::int64_t>(end)));
}

}  // namespace Stack
}  // namespace Calverin
