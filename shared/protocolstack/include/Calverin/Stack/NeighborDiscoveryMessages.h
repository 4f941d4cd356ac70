#pragma once

#include <Calverin/IPv6Address.h>
#include <Calverin/MACAddress.h>
#include <Calverin/Stack/Packet.h>

namespace Calverin {
namespace Stack {

// Builders of the neighbour-discovery messages the port sends (RFC 4861). Each writes its
// whole ICMPv6 message, checksum included, in front of the packet's bytes; source and
// destination must be those of the IPv6 packet that will carry it.

// Type 135, 24 bytes without option (a duplicate-address probe from ::), or 32 with the
// source link-layer address option. A multicast target throws std::runtime_error.
void MakeNeighborSolicitation(Packet& packet, const IPv6Address& source, const IPv6Address& destination,
                              const IPv6Address& target);
void MakeNeighborSolicitation(Packet& packet, const IPv6Address& source, const IPv6Address& destination,
                              const IPv6Address& target, const MACAddress& mac);

// Type 136, 32 bytes: flags S and O, the target and the target link-layer address option.
void MakeNeighborAdvertisement(Packet& packet, const IPv6Address& source, const IPv6Address& destination,
                               const IPv6Address& target, const MACAddress& mac);
// The same with the flags byte given (R 0x80, S 0x40, O 0x20).
void MakeNeighborAdvertisement(Packet& packet, const IPv6Address& source, const IPv6Address& destination,
                               const IPv6Address& target, const MACAddress& mac, std::uint8_t flags);

// Type 133, 8 bytes, or 16 with the source link-layer address option.
void MakeRouterSolicitation(Packet& packet, const IPv6Address& source, const IPv6Address& destination);
void MakeRouterSolicitation(Packet& packet, const IPv6Address& source, const IPv6Address& destination,
                            const MACAddress& mac);

}  // namespace Stack
}  // namespace Calverin
