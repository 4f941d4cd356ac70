#pragma once

#include <cstdint>

namespace Calverin {

// Reads and writes of integers in network byte order (most significant byte first) at any
// alignment: the fields of packets as they are on the wire.
inline std::uint16_t Read16(const std::uint8_t* p) { return static_cast<std::uint16_t>(p[0] << 8 | p[1]); }

inline std::uint32_t Read32(const std::uint8_t* p) {
  return std::uint32_t(p[0]) << 24 | std::uint32_t(p[1]) << 16 | std::uint32_t(p[2]) << 8 | p[3];
}

inline void Write16(std::uint8_t* p, std::uint16_t value) {
  p[0] = static_cast<std::uint8_t>(value >> 8);
  p[1] = static_cast<std::uint8_t>(value);
}

inline void Write32(std::uint8_t* p, std::uint32_t value) {
  Write16(p, static_cast<std::uint16_t>(value >> 16));
  Write16(p + 2, static_cast<std::uint16_t>(value));
}

}  // namespace Calverin
