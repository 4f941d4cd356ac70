#pragma once

#include <cstdint>
#include <cstring>

namespace Calverin {

// The 8-byte tags that test frames carry, placed counted back from the frame end.
namespace PacketTagFormat {

constexpr unsigned kTagLength = 8;

// Time tag: the pass time in units of 10 ns, unsigned 64-bit little-endian. The writers
// are inline: the transmit thread writes tags into every frame.
inline void WriteTimeTag(uint8_t* tag, uint64_t tensOfNanoseconds) {
  uint8_t bytes[8];
  for (unsigned i = 0; i < 8; ++i) bytes[i] = static_cast<uint8_t>(tensOfNanoseconds >> (8 * i));
  std::memcpy(tag, bytes, 8);  // one store
}
uint64_t ReadTimeTag(const uint8_t* tag);

// Sequence tag: a check word (the Internet checksum of bytes 2-7, big-endian),
// then the low 48 bits of the counter, big-endian.
// The sequence tag of `counter` whose three 16-bit words sum (unfolded) to `wordSum`: for
// writers that carry the sum on from one counter to the next.
inline void WriteSequenceTagOfSum(uint8_t* tag, uint64_t counter, uint32_t wordSum) {
  wordSum = (wordSum & 0xFFFF) + (wordSum >> 16);
  wordSum = (wordSum & 0xFFFF) + (wordSum >> 16);
  const uint64_t value = static_cast<uint64_t>(static_cast<uint16_t>(~wordSum)) << 48 | (counter & 0xFFFFFFFFFFFFull);
  const uint64_t bytes = __builtin_bswap64(value);
  std::memcpy(tag, &bytes, 8);  // all 8 bytes in one store
}
inline uint32_t SequenceWordSum(uint64_t counter) {
  return static_cast<uint32_t>(counter >> 32 & 0xFFFF) + static_cast<uint32_t>(counter >> 16 & 0xFFFF) +
         static_cast<uint32_t>(counter & 0xFFFF);
}
inline void WriteSequenceTag(uint8_t* tag, uint64_t counter) {
  WriteSequenceTagOfSum(tag, counter, SequenceWordSum(counter));
}
// Answers false when the check word does not match; `counter` gets the 48 bits.
bool ReadSequenceTag(const uint8_t* tag, uint64_t& counter);

}  // namespace PacketTagFormat
}  // namespace Calverin
