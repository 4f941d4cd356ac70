/*
 * Adds the data to the initial value as big-endian 16-bit words, padding an odd last byte with a
 * zero low byte and folding carries back in.
 */
#include <Calverin/Stack/ICMPChecksum.h>

namespace Calverin {
namespace Stack {

std::uint16_t CheckSum16(const std::uint8_t* data, std::size_t length, std::uint32_t initial) {
  std::uint64_t sum = initial;
  std::size_t i = 0;
  for (; i + 1 < length; i += 2) sum += std::uint32_t(data[i]) << 8 | data[i + 1];
  if (i < length) sum += std::uint32_t(data[i]) << 8;
  while (sum >> 16) sum = (sum & 0xffff) + (sum >> 16);
  return static_cast<std::uint16_t>(sum);
}

}  // namespace Stack
}  // namespace Calverin
