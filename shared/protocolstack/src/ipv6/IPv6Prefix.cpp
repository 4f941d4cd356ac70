/*
 * Holds an address with a prefix length, rejecting an invalid length by a fatal check at
 * construction. It prints as address/length with the length in decimal, such as fe80::/64.
 */
#include <Calverin/Stack/IPv6Prefix.h>

#include <Calverin/Stack/FatalCheck.h>

namespace Calverin {
namespace Stack {

IPv6Prefix::IPv6Prefix(const IPv6Address& address, std::uint8_t inPrefixLength)
    : mAddress(address), mLength(inPrefixLength) {
  CALVERIN_STACK_FATAL_CHECK(IsValidLength(inPrefixLength));
}

std::ostream& operator<<(std::ostream& os, const IPv6Prefix& prefix) {
  return os << prefix.getAddress() << "/" << std::dec << unsigned(prefix.getLength());
}

}  // namespace Stack
}  // namespace Calverin
