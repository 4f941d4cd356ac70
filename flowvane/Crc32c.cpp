/*
 * Computes CRC-32C checksums with the SSE4.2 crc32 instruction on x86-64 CPUs that report it, and
 * with a 256-entry table otherwise. Neither path inverts the value before or after, so both give
 * the same result and calls can be chained by passing one result in as the next crc.
 */
#include <Calverin/Engine/Crc32c.h>

#include <array>

namespace Calverin {
namespace {

constexpr uint32_t kReflectedPolynomial = 0x82F63B78u;

std::array<uint32_t, 256> MakeTable() {
  std::array<uint32_t, 256> table{};
  for (uint32_t i = 0; i < 256; ++i) {
    uint32_t c = i;
    // Each entry is its byte shifted through eight reflected polynomial steps.
    for (int k = 0; k < 8; ++k) c = (c & 1) ? (c >> 1) ^ kReflectedPolynomial : c >> 1;
    table[i] = c;
  }
  return table;
}

uint32_t Crc32cSoftware(uint32_t crc, const uint8_t* data, size_t length) {
  // The table is built once, on first use.
  static const std::array<uint32_t, 256> table = MakeTable();
  for (size_t i = 0; i < length; ++i) crc = table[(crc ^ data[i]) & 0xFF] ^ (crc >> 8);
  return crc;
}

#if defined(__x86_64__)
__attribute__((target("sse4.2"))) uint32_t Crc32cHardware(uint32_t crc, const uint8_t* data,
                                                          size_t length) {
  size_t i = 0;
  // Reads four bytes per step; the memcpy avoids an unaligned load. The remaining 0 to 3 bytes go
  // one at a time.
  for (; i + 4 <= length; i += 4) {
    uint32_t word;
    __builtin_memcpy(&word, data + i, 4);
    crc = __builtin_ia32_crc32si(crc, word);
  }
  for (; i < length; ++i) crc = __builtin_ia32_crc32qi(crc, data[i]);
  return crc;
}

bool HasCrc32Instruction() {
  // The CPU check runs once and is cached.
  static const bool has = __builtin_cpu_supports("sse4.2");
  return has;
}
#endif

}  // namespace

uint32_t Crc32c(uint32_t crc, const uint8_t* data, size_t length) {
#if defined(__x86_64__)
  if (HasCrc32Instruction()) return Crc32cHardware(crc, data, length);
#endif
  return Crc32cSoftware(crc, data, length);
}

}  // namespace Calverin
