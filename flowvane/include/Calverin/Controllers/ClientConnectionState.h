#pragma once

#include <Calverin/Communication/TCPResults.h>
#include <Calverin/Stack/TCPConnectionState.h>

#include <stdexcept>
#include <string>

namespace Calverin {

// The state a client sees, 1 CLOSED to 11 TIME_WAIT; any other stack value is a fault.
inline Communication::TCP::ConnectionState ToClientConnectionState(Stack::TCPConnectionState state) {
  const auto value = static_cast<std::int32_t>(state);
  if (value < 0 || value > static_cast<std::int32_t>(Stack::TCPConnectionState::TIME_WAIT))
    throw std::runtime_error("Invalid TCP connection state: " + std::to_string(value));
  return static_cast<Communication::TCP::ConnectionState>(value + 1);
}

}  // namespace Calverin
