#pragma once

#include <cstddef>
#include <cstdint>

namespace Calverin {
namespace Stack {

// The Internet checksum sum (RFC 1071) of the bytes, folded to 16 bits with the end-around
// carry, in host order; an odd last byte counts as the high byte of a word padded with zero.
// A message whose checksum field is right sums to 0xFFFF.
std::uint16_t CheckSum16(const std::uint8_t* data, std::size_t length, std::uint32_t initial = 0);

}  // namespace Stack
}  // namespace Calverin
