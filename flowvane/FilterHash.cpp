/*
 * Hashes the four port bytes of a transport header and then the address bytes as one chained
 * CRC-32C that starts from zero.
 */
#include <Calverin/Engine/FilterHash.h>

#include <Calverin/Engine/Crc32c.h>

namespace Calverin {

uint32_t CalculateFilterHash(const uint8_t* transportHeader, const uint8_t* addresses,
                             size_t addressLength) {
  return Crc32c(Crc32c(0, transportHeader, 4), addresses, addressLength);
}

}  // namespace Calverin
