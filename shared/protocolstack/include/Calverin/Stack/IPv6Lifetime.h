#pragma once

#include <chrono>
#include <cstdint>

namespace Calverin {
namespace Stack {

// The instants of the IPv6 layer's address and prefix lifetimes: steady-clock nanoseconds,
// the largest value meaning never.
using IPv6TimePoint = std::chrono::time_point<std::chrono::steady_clock, std::chrono::nanoseconds>;
constexpr IPv6TimePoint IPv6Never = IPv6TimePoint::max();

// The instant a lifetime of whole seconds ends: never for the largest signed 64-bit value,
// else now plus the lifetime, held at never where that sum would not fit.
IPv6TimePoint IPv6LifetimeEnd(IPv6TimePoint now, std::int64_t seconds);

}  // namespace Stack
}  // namespace Calverin
