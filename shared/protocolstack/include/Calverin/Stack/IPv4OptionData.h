#pragma once

#include <array>
#include <cstdint>

namespace Calverin {
namespace Stack {

// IPv4 options as they follow the 20-byte header on the wire; the first `length` bytes are used.
// The owner keeps `length` a multiple of 4 and at most 40.
struct IPv4OptionData {
  static constexpr std::uint32_t MaxLength = 40;

  std::array<std::uint8_t, MaxLength> data{};
  std::uint32_t length = 0;
};

}  // namespace Stack
}  // namespace Calverin
