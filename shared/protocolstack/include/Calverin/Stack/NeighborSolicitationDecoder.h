#pragma once

#include <Calverin/Stack/NeighborDiscoveryMessage.h>

namespace Calverin {
namespace Stack {

// A received neighbour solicitation (ICMPv6 type 135): 4 reserved bytes and the target
// address, then options.
class NeighborSolicitationDecoder : public NeighborDiscoveryMessage {
 public:
  static constexpr std::size_t FixedLength = 24;

  NeighborSolicitationDecoder(const std::uint8_t* ipv6Header, const std::uint8_t* message, std::size_t length)
      : NeighborDiscoveryMessage(ipv6Header, message, length, FixedLength) {}

  // Messages with their fixed part only.
  IPv6Address getTarget() const { return AddressAt(mMessage + 8); }
};

}  // namespace Stack
}  // namespace Calverin
