/*
 * Prints a next-header value by name for the values the switch lists; any other value, such as one
 * read from a received packet, falls through to its number.
 */
#include <Calverin/Stack/IPv6NextHeader.h>

namespace Calverin {
namespace Stack {

std::ostream& operator<<(std::ostream& os, IPv6NextHeader nextHeader) {
  switch (nextHeader) {
    case IPv6NextHeader::HopByHopOptions: return os << "HopByHopOptions";
    case IPv6NextHeader::TCP: return os << "TCP";
    case IPv6NextHeader::UDP: return os << "UDP";
    case IPv6NextHeader::RoutingHeader: return os << "RoutingHeader";
    case IPv6NextHeader::FragmentHeader: return os << "FragmentHeader";
    case IPv6NextHeader::ICMPv6: return os << "ICMPv6";
    case IPv6NextHeader::NoNextHeader: return os << "NoNextHeader";
    case IPv6NextHeader::DestinationOptions: return os << "DestinationOptions";
    case IPv6NextHeader::OSPFIGPHeader: return os << "OSPFIGPHeader";
  }
  // Reached only for unnamed values. std::dec guards against a stream left in hex, so 50 prints as
  // IPv6NextHeader(50).
  return os << "IPv6NextHeader(" << std::dec << static_cast<unsigned>(nextHeader) << ")";
}

}  // namespace Stack
}  // namespace Calverin
