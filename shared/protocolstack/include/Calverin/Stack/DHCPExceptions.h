#pragma once

#include <Calverin/Stack/Exception.h>

#include <string>

// The DHCP clients come later; for now the exceptions the exception mapper catches.
namespace Calverin {
namespace Stack {

// The DHCPv4 exchange ran out of retransmissions.
CALVERIN_STACK_EXCEPTION_WITH_VALUE(DHCPTimeout, std::string);
// The DHCPv6 exchange ran out of retransmissions.
CALVERIN_STACK_EXCEPTION_WITH_VALUE(DHCPv6Timeout, std::string);

}  // namespace Stack
}  // namespace Calverin
