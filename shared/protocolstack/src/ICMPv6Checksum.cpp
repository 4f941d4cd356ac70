/*
 * Computes ICMPv6 checksums over the IPv6 pseudo-header and the message, and writes the checksum
 * into a message that has been prepended to a packet.
 */
#include <Calverin/Stack/ICMPv6Checksum.h>

#include <Calverin/Stack/ICMPChecksum.h>

#include <array>
#include <cstring>

namespace Calverin {
namespace Stack {

namespace {
constexpr std::uint8_t NextHeaderICMPv6 = 58;
}

std::uint16_t SumICMPv6(const IPv6Address& source, const IPv6Address& destination, const std::uint8_t* message,
                        std::size_t length) {
  // Pseudo-header layout: 16 bytes of source, 16 bytes of destination, a 4-byte big-endian length,
  // three zero bytes, then next header 58.
  std::array<std::uint8_t, 40> pseudo{};
  std::memcpy(pseudo.data(), source.data(), 16);
  std::memcpy(pseudo.data() + 16, destination.data(), 16);
  const auto upperLength = static_cast<std::uint32_t>(length);
  pseudo[32] = static_cast<std::uint8_t>(upperLength >> 24);
  pseudo[33] = static_cast<std::uint8_t>(upperLength >> 16);
  pseudo[34] = static_cast<std::uint8_t>(upperLength >> 8);
  pseudo[35] = static_cast<std::uint8_t>(upperLength);
  pseudo[39] = NextHeaderICMPv6;
  // The pseudo-header sum is passed in as the starting value for the sum over the message.
  return CheckSum16(message, length, CheckSum16(pseudo.data(), pseudo.size()));
}

void PrependICMPv6Message(Packet& packet, const std::uint8_t* header, std::size_t length, const IPv6Address& source,
                          const IPv6Address& destination) {
  packet.push_front(header, length);
  std::uint8_t* at = packet.data();
  // The checksum field is zeroed first so its old contents do not enter the sum. The sum covers
  // the whole packet, including the data behind the new header.
  at[2] = at[3] = 0;
  const auto checksum = static_cast<std::uint16_t>(~SumICMPv6(source, destination, at, packet.size()));
  // The complemented sum is stored big-endian in bytes 2 and 3.
  at[2] = static_cast<std::uint8_t>(checksum >> 8);
  at[3] = static_cast<std::uint8_t>(checksum);
}

}  // namespace Stack
}  // namespace Calverin
