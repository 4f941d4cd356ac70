#pragma once

#include <Calverin/IPv6Address.h>
#include <Calverin/Stack/Exception.h>

// The IPv6 layer itself comes later; for now its exceptions, which the
// exception mapper already turns into client errors.
namespace Calverin {
namespace Stack {

class IPv6Protocol {
 public:
  // Duplicate-address detection found the address in use.
  CALVERIN_STACK_EXCEPTION_OPTIONAL_VALUE(DuplicateAddressDetected, IPv6Address);
  // Neighbour resolution ran out of retries (made from the next hop).
  CALVERIN_STACK_EXCEPTION_OPTIONAL_VALUE(ResolveTimeout, IPv6Address);
  // The destination needs a router and there is none.
  CALVERIN_STACK_EXCEPTION_WITH_VALUE(RouterRequired, IPv6Address);
  // Router solicitation got no answer (the name is spelt so).
  CALVERIN_STACK_EXCEPTION(RouterSolicitiationTimeout);
};

}  // namespace Stack
}  // namespace Calverin
