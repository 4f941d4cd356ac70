#pragma once

#include <cstdint>
#include <ostream>

namespace Calverin {
namespace Stack {

// The next-header byte of an IPv6 header or extension header; any 8-bit value can be held.
enum class IPv6NextHeader : std::uint8_t {
  HopByHopOptions = 0,
  TCP = 6,
  UDP = 17,
  RoutingHeader = 43,
  FragmentHeader = 44,
  ICMPv6 = 58,
  NoNextHeader = 59,
  DestinationOptions = 60,
  OSPFIGPHeader = 89,
};

// The enumerator's name; any other value as "IPv6NextHeader(<decimal>)". The packet engine
// prints next headers in its log lines with it too.
std::ostream& operator<<(std::ostream& os, IPv6NextHeader nextHeader);

}  // namespace Stack
}  // namespace Calverin
