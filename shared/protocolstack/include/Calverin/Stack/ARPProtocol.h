#pragma once

#include <Calverin/IPv4Address.h>
#include <Calverin/Stack/Exception.h>

// The ARP layer itself comes with the link layer; for now its exceptions,
// which the exception mapper already turns into client errors.
namespace Calverin {
namespace Stack {

class ARPProtocol {
 public:
  // The address cannot be resolved (made from that address).
  CALVERIN_STACK_EXCEPTION_OPTIONAL_VALUE(InvalidDestination, IPv4Address);
};

// The resolution attempts for a next hop are used up (made from the next hop).
CALVERIN_STACK_EXCEPTION_OPTIONAL_VALUE(ARPTimeout, IPv4Address);

}  // namespace Stack
}  // namespace Calverin
