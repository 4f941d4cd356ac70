#pragma once

#include <cstdint>
#include <ostream>

namespace Calverin {
namespace Stack {

// Client for an active open, Server for a connection accepted by a listener.
enum class TCPRole : std::int32_t { Client = 0, Server = 1 };

// "TCPClient" or "TCPServer"; any other value stops the program.
std::ostream& operator<<(std::ostream& os, TCPRole role);

}  // namespace Stack
}  // namespace Calverin
