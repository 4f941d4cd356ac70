#pragma once

#include <cstddef>
#include <cstdint>

namespace Calverin {

// The flow hash: CRC-32C over the first 4 bytes of the transport header (both
// ports as on the wire), then the source and destination addresses as on the
// wire (8 bytes for IPv4, 32 for IPv6). Its low 7 bits pick a receive group.
uint32_t CalculateFilterHash(const uint8_t* transportHeader, const uint8_t* addresses,
                             size_t addressLength);

}  // namespace Calverin
