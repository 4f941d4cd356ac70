#pragma once

#include <Calverin/IPv6Address.h>
#include <Calverin/Stack/Packet.h>

#include <cstddef>
#include <cstdint>

namespace Calverin {
namespace Stack {

// The folded ones'-complement sum (host order) of the IPv6 upper-layer pseudo-header of the
// two addresses (RFC 8200 section 8.1, next header 58, the message's length) followed by the
// message. A message whose checksum field is right sums to 0xFFFF.
std::uint16_t SumICMPv6(const IPv6Address& source, const IPv6Address& destination, const std::uint8_t* message,
                        std::size_t length);

// Puts the `length` header bytes in front of the packet's bytes and fills their checksum
// field (bytes 2-3) for the whole message, as the IPv6 packet from `source` to
// `destination` will carry it (RFC 4443 section 2.3).
void PrependICMPv6Message(Packet& packet, const std::uint8_t* header, std::size_t length, const IPv6Address& source,
                          const IPv6Address& destination);

}  // namespace Stack
}  // namespace Calverin
