#pragma once

#include <cstdint>
#include <ostream>

namespace Calverin {
namespace Stack {

// The protocol number of an IPv4 header; any 8-bit value is representable.
enum class IPProtNum : std::uint8_t {
  ICMP = 1,
  IGMP = 2,
  TCP = 6,
  UDP = 17,
};

// "ICMP", "IGMP", "TCP", "UDP", otherwise "Unknown (<number>)".
std::ostream& operator<<(std::ostream& os, const IPProtNum& protocol);

}  // namespace Stack
}  // namespace Calverin
