#pragma once

#include <cstdint>

namespace Calverin {

// The 8-byte tags that test frames carry, placed counted back from the frame end.
namespace PacketTagFormat {

constexpr unsigned kTagLength = 8;

// Time tag: the pass time in units of 10 ns, unsigned 64-bit little-endian.
void WriteTimeTag(uint8_t* tag, uint64_t tensOfNanoseconds);
uint64_t ReadTimeTag(const uint8_t* tag);

// Sequence tag: a check word (the Internet checksum of bytes 2-7, big-endian),
// then the low 48 bits of the counter, big-endian.
void WriteSequenceTag(uint8_t* tag, uint64_t counter);
// Answers false when the check word does not match; `counter` gets the 48 bits.
bool ReadSequenceTag(const uint8_t* tag, uint64_t& counter);

}  // namespace PacketTagFormat
}  // namespace Calverin
