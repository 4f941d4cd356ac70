#pragma once

#include <Calverin/Communication/Exceptions.h>

namespace Calverin {
namespace Communication {

// The DHCP families' retransmission policies as clients send them: 110 time-outs that grow
// after each retransmission and are randomised, 120 time-outs that neither grow nor vary.
namespace DHCPv4 {
enum class RetransmissionPolicy : int { Exponential = 110, Fixed = 120 };
}  // namespace DHCPv4
namespace DHCPv6 {
enum class RetransmissionPolicy : int { Exponential = 110, Fixed = 120 };
}  // namespace DHCPv6

// The DHCP client's value of a client's policy (1 exponential, 0 fixed); any other wire
// value is InvalidConfig "Unknown Policy". Setters map before they look their object up.
template <typename Policy>
int ToClientPolicy(Policy wire) {
  switch (wire) {
    case Policy::Exponential: return 1;
    case Policy::Fixed: return 0;
  }
  throw InvalidConfig("Unknown Policy");
}

// The wire value of the DHCP client's policy value (1 exponential, anything else fixed).
template <typename Policy>
Policy FromClientPolicy(int client) {
  return client == 1 ? Policy::Exponential : Policy::Fixed;
}

}  // namespace Communication
}  // namespace Calverin
