/*
 * Computes the ICMPv6 checksum over the IPv6 pseudo-header and the message, and prepends an ICMPv6
 * header with that checksum filled in.
 */
#include <Calverin/Stack/ICMPv6Checksum.h>

#include <Calverin/Stack/ICMPChecksum.h>
#include <Calverin/Stack/IPv6Header.h>

namespace Calverin {
namespace Stack {

std::uint16_t SumICMPv6(const IPv6Address& source, const IPv6Address& destination, const std::uint8_t* message,
                        std::size_t length) {
  const IPv6PseudoHeader pseudo =
      MakeIPv6PseudoHeader(source, destination, static_cast<std::uint32_t>(length), IPv6NextHeader::ICMPv6);
  // The pseudo-header's sum seeds the sum over the message.
  return CheckSum16(message, length, CheckSum16(pseudo.data(), pseudo.size()));
}

void PrependICMPv6Message(Packet& packet, const std::uint8_t* header, std::size_t length, const IPv6Address& source,
                          const IPv6Address& destination) {
  packet.push_front(header, length);
  std::uint8_t* at = packet.data();
  // The checksum field must be zero while summing; its complement is then stored high byte first.
  at[2] = at[3] = 0;
  // The sum covers the whole packet, the body behind the header included.
  const auto checksum = static_cast<std::uint16_t>(~SumICMPv6(source, destination, at, packet.size()));
  at[2] = static_cast<std::uint8_t>(checksum >> 8);
  at[3] = static_cast<std::uint8_t>(checksum);
}

}  // namespace Stack
}  // namespace Calverin
