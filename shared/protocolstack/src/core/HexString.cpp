/*
 * Renders unsigned integers and byte ranges as lowercase hexadecimal with no prefix or separators,
 * integers padded with zeros to their full width.
 */
#include <Calverin/Stack/HexString.h>

namespace Calverin {
namespace Stack {

namespace {

const char kDigits[] = "0123456789abcdef";

template <typename T>
std::string Fixed(T value) {
  std::string text(2 * sizeof(T), '0');
  // Fills from the last digit backward, one nibble per step, so the uint16_t 0x2a becomes "002a".
  for (auto it = text.rbegin(); it != text.rend(); ++it, value >>= 4) *it = kDigits[value & 0xf];
  return text;
}

}  // namespace

std::string ToHexString(std::uint8_t value) { return Fixed(value); }
std::string ToHexString(std::uint16_t value) { return Fixed(value); }
std::string ToHexString(std::uint32_t value) { return Fixed(value); }
std::string ToHexString(std::uint64_t value) { return Fixed(value); }

std::string ToHexString(const std::uint8_t* bytes, std::size_t length) {
  std::string text;
  text.reserve(2 * length);
  for (std::size_t i = 0; i < length; ++i) {
    // Each byte gives two digits, high nibble first; a zero length gives an empty string.
    text.push_back(kDigits[bytes[i] >> 4]);
    text.push_back(kDigits[bytes[i] & 0xf]);
  }
  return text;
}

std::string ToHexString(const std::uint8_t* begin, const std::uint8_t* end) {
  return ToHexString(begin, static_cast<std::size_t>(end - begin));
}

}  // namespace Stack
}  // namespace Calverin
