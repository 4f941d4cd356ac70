#pragma once

#include <Calverin/IPv6Address.h>
#include <Calverin/Stack/IPv6NextHeader.h>
#include <Calverin/Stack/Packet.h>

#include <cstdint>

namespace Calverin {
namespace Stack {

// Puts a fixed IPv6 header (IPv6Header::Make: version 6, the traffic class, flow label 0,
// hop limit 255) in front of the packet's bytes. The payload length is left 0 for the caller
// to fill. A packet without a buffer gets one; one without room in front is grown.
void MakeIPv6Packet(Packet& packet, IPv6NextHeader nextHeader, const IPv6Address& source,
                    const IPv6Address& destination, std::uint8_t trafficClass);

}  // namespace Stack
}  // namespace Calverin
