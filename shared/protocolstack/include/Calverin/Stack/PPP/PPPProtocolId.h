#pragma once

#include <cstdint>
#include <ostream>

namespace Calverin {
namespace Stack {

// The protocol field of a PPP frame (host order).
enum class PPPProtocolId : std::uint16_t {
  IPv4 = 0x0021,
  IPv6 = 0x0057,
  IPCP = 0x8021,
  IPv6CP = 0x8057,
  CCP = 0x80FD,  // named for logs only: the link rejects it like any unknown protocol
  LCP = 0xC021,
  PAP = 0xC023,
  CHAP = 0xC223,
};

// The name ("IPv4", "LCP", ...), else "PPPProtocolId(0x" and four lower-case hex digits ")".
std::ostream& operator<<(std::ostream& os, PPPProtocolId id);

}  // namespace Stack
}  // namespace Calverin
