#pragma once

#include <Calverin/IPv6Address.h>
#include <Calverin/Stack/Packet.h>

#include <cstdint>

namespace Calverin {
namespace Stack {

// Put an ICMPv6 echo header (type 128 or 129, code 0) in front of the packet's contents and
// fill in the checksum over the IPv6 pseudo-header of the two addresses (next header 58).
// The addresses are those the IPv6 header will carry: local as source, remote as destination.
void MakeICMPv6EchoRequest(Packet& packet, std::uint16_t identifier, std::uint16_t sequence,
                           const IPv6Address& source, const IPv6Address& destination);
void MakeICMPv6EchoReply(Packet& packet, std::uint16_t identifier, std::uint16_t sequence,
                         const IPv6Address& source, const IPv6Address& destination);

}  // namespace Stack
}  // namespace Calverin
