#pragma once

#include <cstdint>

namespace Calverin {

// a + b modulo 2^64: the sums of what devices report and of client durations must not
// overflow into undefined behaviour, whatever the values.
inline std::int64_t WrappingAdd(std::int64_t a, std::int64_t b) {
  return static_cast<std::int64_t>(static_cast<std::uint64_t>(a) + static_cast<std::uint64_t>(b));
}

// `total` += `value`, modulo 2^64.
inline void AddWrapping(std::int64_t& total, std::int64_t value) { total = WrappingAdd(total, value); }

}  // namespace Calverin
