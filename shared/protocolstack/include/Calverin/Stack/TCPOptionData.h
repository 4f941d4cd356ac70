#pragma once

#include <array>
#include <cstdint>

namespace Calverin {
namespace Stack {

// Option bytes of one TCP header: the first mSize of 40 count.
struct TCPOptionData {
  std::uint16_t mSize = 0;
  std::array<std::uint8_t, 40> mBytes{};

  std::uint16_t size() const { return mSize; }
  void append(std::uint8_t byte) { mBytes[mSize++] = byte; }
  void append32(std::uint32_t value) {
    for (int shift = 24; shift >= 0; shift -= 8) append(static_cast<std::uint8_t>(value >> shift));
  }
};

}  // namespace Stack
}  // namespace Calverin
