/*
 * Prints the names of the four known protocol numbers; any other value prints as "Unknown (n)"
 * with its number in decimal.
 */
#include <Calverin/Stack/IPProtNum.h>

namespace Calverin {
namespace Stack {

std::ostream& operator<<(std::ostream& os, const IPProtNum& protocol) {
  switch (protocol) {
    case IPProtNum::ICMP: return os << "ICMP";
    case IPProtNum::IGMP: return os << "IGMP";
    case IPProtNum::TCP: return os << "TCP";
    case IPProtNum::UDP: return os << "UDP";
  }
  return os << "Unknown (" << unsigned(protocol) << ")";
}

}  // namespace Stack
}  // namespace Calverin
