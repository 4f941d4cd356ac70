#pragma once

#include <cstdint>

namespace Calverin {
namespace Stack {

// The protocol field of a PPP frame (host order).
enum class PPPProtocolId : std::uint16_t {
  IPv4 = 0x0021,
  IPv6 = 0x0057,
};

}  // namespace Stack
}  // namespace Calverin
