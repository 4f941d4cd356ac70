#pragma once

#include <Calverin/Stack/IPv4Fragmentation.h>
#include <Calverin/Stack/IPv4Header.h>

#include <cstdint>
#include <cstring>
#include <vector>

namespace Calverin {
namespace Testing {

// A test datagram from 198.18.0.1 to 198.18.0.2 with a recognisable payload (byte i is
// i * 7 + seed) and the given option bytes; protocol 253 (experimentation) so dissectors
// show the payload as plain data.
inline std::vector<std::uint8_t> MakeDatagram(std::size_t payloadLength, std::vector<std::uint8_t> options = {},
                                              std::uint16_t id = 0x1234, std::uint16_t flags = 0,
                                              std::uint8_t seed = 0) {
  Stack::IPv4Header h;
  const unsigned headerLength = static_cast<unsigned>(20 + options.size());
  h.setVersionAndHeaderLength(headerLength);
  h.setTotalLength(static_cast<std::uint16_t>(headerLength + payloadLength));
  h.setIdentification(id);
  h.setFlagsAndFragmentOffset(flags);
  h.timeToLive = 64;
  h.protocol = 253;
  h.setSource(IPv4Address(198, 18, 0, 1));
  h.setDestination(IPv4Address(198, 18, 0, 2));
  std::vector<std::uint8_t> d(reinterpret_cast<const std::uint8_t*>(&h),
                              reinterpret_cast<const std::uint8_t*>(&h) + sizeof h);
  d.insert(d.end(), options.begin(), options.end());
  for (std::size_t i = 0; i < payloadLength; ++i) d.push_back(static_cast<std::uint8_t>(i * 7 + seed));
  const std::uint16_t sum = Stack::CalculateIPv4HeaderChecksum(d.data(), headerLength / 4);
  std::memcpy(d.data() + 10, &sum, 2);
  return d;
}

// Rewrites the checksum of a datagram whose header was changed.
inline void FixChecksum(std::vector<std::uint8_t>& d) {
  d[10] = d[11] = 0;
  const std::uint16_t sum = Stack::CalculateIPv4HeaderChecksum(d.data(), (d[0] & 0x0f));
  std::memcpy(d.data() + 10, &sum, 2);
}

// A fragment cut by hand: the header of `datagram` with the given payload range and flags.
inline std::vector<std::uint8_t> MakeFragment(const std::vector<std::uint8_t>& datagram, std::size_t begin,
                                              std::size_t end, bool more) {
  const std::size_t h = (datagram[0] & 0x0f) * 4u;
  std::vector<std::uint8_t> f(datagram.begin(), datagram.begin() + h);
  f.insert(f.end(), datagram.begin() + h + begin, datagram.begin() + h + end);
  const std::size_t total = f.size();
  const std::uint16_t flags = static_cast<std::uint16_t>(begin / 8) | (more ? 0x2000 : 0);
  f[2] = static_cast<std::uint8_t>(total >> 8);
  f[3] = static_cast<std::uint8_t>(total);
  f[6] = static_cast<std::uint8_t>(flags >> 8);
  f[7] = static_cast<std::uint8_t>(flags);
  FixChecksum(f);
  return f;
}

}  // namespace Testing
}  // namespace Calverin
