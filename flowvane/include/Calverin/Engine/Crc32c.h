#pragma once

#include <cstddef>
#include <cstdint>

namespace Calverin {

// CRC-32C (Castagnoli) as the processor's crc32 instruction computes it: the
// running value is passed in and returned without any inversion, so chained
// calls give the CRC of the concatenated bytes. Uses the instruction when the
// processor has it.
uint32_t Crc32c(uint32_t crc, const uint8_t* data, size_t length);

}  // namespace Calverin
