#pragma once

#include <cstdint>
#include <string>

namespace Calverin {
namespace Stack {

// Lower-case hexadecimal, zero-padded to the width of the type, no prefix.
std::string ToHexString(std::uint8_t value);
std::string ToHexString(std::uint16_t value);
std::string ToHexString(std::uint32_t value);
std::string ToHexString(std::uint64_t value);

// Two lower-case hexadecimal digits per byte, no separators.
std::string ToHexString(const std::uint8_t* bytes, std::size_t length);
std::string ToHexString(const std::uint8_t* begin, const std::uint8_t* end);

}  // namespace Stack
}  // namespace Calverin
