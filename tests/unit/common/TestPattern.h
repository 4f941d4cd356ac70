#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace Calverin {
namespace Testing {

// n bytes that differ from position to position (and from seed to seed).
inline std::vector<std::uint8_t> Pattern(std::size_t n, std::uint8_t seed = 1) {
  std::vector<std::uint8_t> b(n);
  for (std::size_t i = 0; i < n; ++i) b[i] = static_cast<std::uint8_t>(i * 13 + seed);
  return b;
}

}  // namespace Testing
}  // namespace Calverin
