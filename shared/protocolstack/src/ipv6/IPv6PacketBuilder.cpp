/*
 * Prepends an IPv6 header, built from the next header, the two addresses and the traffic class, to
 * the front of the packet, ahead of its current payload bytes.
 */
#include <Calverin/Stack/IPv6PacketBuilder.h>

#include <Calverin/Stack/IPv6Header.h>

namespace Calverin {
namespace Stack {

void MakeIPv6Packet(Packet& packet, IPv6NextHeader nextHeader, const IPv6Address& source,
                    const IPv6Address& destination, std::uint8_t trafficClass) {
  const IPv6Header header = IPv6Header::Make(nextHeader, source, destination, trafficClass);
  packet.push_front(reinterpret_cast<const std::uint8_t*>(&header), sizeof header);
}

}  // namespace Stack
}  // namespace Calverin
