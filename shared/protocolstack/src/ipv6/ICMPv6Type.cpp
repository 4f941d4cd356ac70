/*
 * Prints an ICMPv6 type by name for logs; a value without a case prints as "Unknown ICMPv6
 * Type(n)", cast to unsigned so that n appears as a number.
 */
#include <Calverin/Stack/ICMPv6Type.h>

namespace Calverin {
namespace Stack {

std::ostream& operator<<(std::ostream& os, ICMPv6Type type) {
  switch (type) {
    case ICMPv6Type::DestinationUnreachable: return os << "DestinationUnreachable";
    case ICMPv6Type::EchoRequest: return os << "EchoRequest";
    case ICMPv6Type::EchoReply: return os << "EchoReply";
    case ICMPv6Type::MulticastListenerQuery: return os << "MulticastListenerQuery";
    case ICMPv6Type::MulticastListenerReport: return os << "MulticastListenerReport";
    case ICMPv6Type::MulticastListenerDone: return os << "MulticastListenerDone";
    case ICMPv6Type::RouterSolicitation: return os << "RouterSolicitation";
    case ICMPv6Type::RouterAdvertisement: return os << "RouterAdvertisement";
    case ICMPv6Type::NeighborSolicitation: return os << "NeighborSolicitation";
    case ICMPv6Type::NeighborAdvertisement: return os << "NeighborAdvertisement";
    case ICMPv6Type::Redirect: return os << "Redirect";
    case ICMPv6Type::Version2MulticastListenerReport: return os << "Version2MulticastListenerReport";
  }
  // Reached only for values outside the listed enumerators, since each case returns.
  return os << "Unknown ICMPv6 Type(" << unsigned(type) << ")";
}

}  // namespace Stack
}  // namespace Calverin
