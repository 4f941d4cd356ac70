#pragma once

#include <Calverin/IPAddress.h>
#include <Calverin/IPv4Address.h>
#include <Calverin/IPv6Address.h>
#include <Calverin/Stack/Packet.h>

#include <cstdint>

namespace Calverin {
namespace Stack {

// Put the UDP header, with its length and checksum over the pseudo-header of the address
// family, in front of the packet's data (which is the payload).
void MakeUDPv4Packet(Packet& packet, std::uint16_t sourcePort, std::uint16_t destinationPort,
                     const IPv4Address& source, const IPv4Address& destination);
void MakeUDPv6Packet(Packet& packet, std::uint16_t sourcePort, std::uint16_t destinationPort,
                     const IPv6Address& source, const IPv6Address& destination);
// The IPv6 form for an IPv6 source, the IPv4 form otherwise.
void MakeUDPPacket(Packet& packet, std::uint16_t sourcePort, std::uint16_t destinationPort, const IPAddress& source,
                   const IPAddress& destination);

}  // namespace Stack
}  // namespace Calverin
