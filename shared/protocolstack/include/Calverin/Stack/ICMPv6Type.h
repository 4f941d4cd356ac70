#pragma once

#include <cstdint>
#include <ostream>

namespace Calverin {
namespace Stack {

// The type byte of an ICMPv6 message (RFC 4443, 4861, 2710, 3810).
enum class ICMPv6Type : std::uint8_t {
  DestinationUnreachable = 1,
  EchoRequest = 128,
  EchoReply = 129,
  MulticastListenerQuery = 130,
  MulticastListenerReport = 131,
  MulticastListenerDone = 132,
  RouterSolicitation = 133,
  RouterAdvertisement = 134,
  NeighborSolicitation = 135,
  NeighborAdvertisement = 136,
  Redirect = 137,
  Version2MulticastListenerReport = 143,
};

// The enumerator's name; any other value as "Unknown ICMPv6 Type(<decimal>)".
std::ostream& operator<<(std::ostream& os, ICMPv6Type type);

}  // namespace Stack
}  // namespace Calverin
