/*
 * Reads two tag layouts from raw bytes: an eight-byte little-endian time value, and a 48-bit
 * big-endian counter in bytes 2 to 7 that is valid only when bytes 0 and 1 hold the complemented
 * ones'-complement sum of those six bytes.
 */
#include <Calverin/Engine/PacketTagFormat.h>

#include <Calverin/Engine/PacketSupport.h>

namespace Calverin {
namespace PacketTagFormat {

uint64_t ReadTimeTag(const uint8_t* tag) {
  uint64_t value = 0;
  for (unsigned i = 0; i < 8; ++i) value |= static_cast<uint64_t>(tag[i]) << (8 * i);
  return value;
}

bool ReadSequenceTag(const uint8_t* tag, uint64_t& counter) {
  counter = 0;
  for (unsigned i = 0; i < 6; ++i) counter = (counter << 8) | tag[2 + i];
  const uint16_t check = static_cast<uint16_t>(~OnesComplementSum(tag + 2, 6));
  return tag[0] == static_cast<uint8_t>(check >> 8) && tag[1] == static_cast<uint8_t>(check);
}

}  // namespace PacketTagFormat
}  // namespace Calverin
