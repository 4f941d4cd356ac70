#pragma once

#include <cstdint>
#include <ostream>

namespace Calverin {
namespace Stack {

// The public state of a connection; the values index the layer's per-state counts.
enum class TCPConnectionState : std::int32_t {
  CLOSED = 0,
  LISTEN = 1,
  SYN_RECEIVED = 2,
  SYN_SENT = 3,
  ESTABLISHED = 4,
  FIN_WAIT_1 = 5,
  FIN_WAIT_2 = 6,
  CLOSING = 7,
  CLOSE_WAIT = 8,
  LAST_ACK = 9,
  TIME_WAIT = 10,
};

constexpr std::size_t TCPConnectionStateCount = 11;

// The state's name; an unknown value as its decimal number.
std::ostream& operator<<(std::ostream& os, TCPConnectionState state);

}  // namespace Stack
}  // namespace Calverin
