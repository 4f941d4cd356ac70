/*
 * Hands out local port numbers from kFirstLocalPort onward in a random order. The permutation is
 * built once during static initialisation, seeded from the clock, and nextLocalPort walks it round
 * robin through an atomic counter, so concurrent callers each get the next slot.
 */
#include <Calverin/LocalPortTable.h>
#include <Calverin/Time/Nanoseconds.h>

#include <array>
#include <atomic>
#include <chrono>
#include <utility>

namespace Calverin {

namespace {

constexpr std::uint64_t kModulus = 2147483647;  // 2^31 - 1

std::array<std::uint16_t, kLocalPortCount> sLocalPortTable;
std::atomic<std::uint16_t> sLocalPortIndex{0};

// Runs before main, so the table is read-only by the time any thread draws from it.
const bool sLocalPortTableReady = (initLocalPortTable(), true);

}  // namespace

std::vector<std::uint16_t> shuffledLocalPorts(std::uint32_t seed) {
  // Lehmer generator with multiplier 16807 modulo 2^31 - 1; a state of 0 would stay 0 for ever, so
  // it is moved to 1.
  std::uint64_t state = seed % kModulus;
  if (state == 0) state = 1;
  std::vector<std::uint16_t> ports(kLocalPortCount);
  for (std::size_t i = 0; i < kLocalPortCount; ++i) ports[i] = static_cast<std::uint16_t>(kFirstLocalPort + i);
  // Fisher–Yates shuffle from the last slot down, swapping each slot with a drawn slot at or below
  // it.
  for (std::size_t i = kLocalPortCount - 1; i > 0; --i) {
    state = state * 16807 % kModulus;
    std::swap(ports[i], ports[state % (i + 1)]);
  }
  return ports;
}

void initLocalPortTable() {
  const auto nanoseconds = SystemNanosNow();
  const auto ports = shuffledLocalPorts(static_cast<std::uint32_t>(static_cast<std::uint64_t>(nanoseconds) % kModulus));
  for (std::size_t i = 0; i < kLocalPortCount; ++i) sLocalPortTable[i] = ports[i];
}

std::uint16_t nextLocalPort() {
  (void)sLocalPortTableReady;
  const std::uint16_t index = sLocalPortIndex.fetch_add(1, std::memory_order_relaxed);
  // The mask keeps the index within 0..16383; the 16-bit counter wraps at 65536, a multiple of
  // 16384, so the cycle continues without a jump.
  return sLocalPortTable[index & 0x3fff];
}

}  // namespace Calverin
