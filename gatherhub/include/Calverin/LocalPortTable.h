#pragma once

// Local ports for test objects on a device, from the dynamic range 49152 to 65535, in an
// order that is random per daemon run and cycles through the whole range before repeating.

#include <cstdint>
#include <vector>

namespace Calverin {

constexpr std::uint16_t kFirstLocalPort = 49152;
constexpr std::size_t kLocalPortCount = 16384;

// The next port of the table; any thread, never blocks.
std::uint16_t nextLocalPort();

// Fills and shuffles the process-wide table; runs once during static initialisation.
void initLocalPortTable();

// Every port of the range once, shuffled by Fisher-Yates with the Park-Miller minimal
// standard generator started from the seed (0 is replaced by 1). The same seed always
// gives the same order.
std::vector<std::uint16_t> shuffledLocalPorts(std::uint32_t seed);

}  // namespace Calverin
