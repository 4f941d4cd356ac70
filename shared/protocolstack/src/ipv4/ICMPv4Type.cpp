/*
 * Prints ICMPv4 types and destination-unreachable codes as plain unsigned numbers rather than
 * names.
 */
#include <Calverin/Stack/ICMPv4Type.h>

namespace Calverin {
namespace Stack {

std::ostream& operator<<(std::ostream& os, ICMPv4Type type) { return os << unsigned(type); }

std::ostream& operator<<(std::ostream& os, DestinationUnreachableCode code) { return os << unsigned(code); }

}  // namespace Stack
}  // namespace Calverin
