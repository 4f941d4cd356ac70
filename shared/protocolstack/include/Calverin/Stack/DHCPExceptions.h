#pragma once

#include <Calverin/Stack/Exception.h>

#include <string>

// The failures of the DHCP clients' exchanges; the exception mapper makes them DHCPFailed.
namespace Calverin {
namespace Stack {

// The DHCPv4 exchange ran out of retransmissions: "No DHCPoffer received" (discovering)
// or "No DHCPack received" (requesting).
CALVERIN_STACK_EXCEPTION_WITH_VALUE(DHCPTimeout, std::string);
// The DHCPv6 exchange ran out of retransmissions.
CALVERIN_STACK_EXCEPTION_WITH_VALUE(DHCPv6Timeout, std::string);

}  // namespace Stack
}  // namespace Calverin
