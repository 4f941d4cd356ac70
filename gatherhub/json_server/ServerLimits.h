#pragma once

#include <chrono>
#include <cstddef>

namespace Calverin {
namespace Json {

// What one device connection, and all of them together, may take of the daemon.
struct ServerLimits {
  // A connection without any traffic for this long is closed.
  std::chrono::milliseconds idleTimeout{60000};
  // Connections beyond this are closed as soon as they are accepted.
  std::size_t maxConnections = 10000;
  // A larger announced message (or a negative one) closes the connection.
  std::size_t maxMessageLength = 16 * 1024 * 1024;
  // The bytes that all connections together may hold in messages not yet received whole;
  // a connection whose message would exceed it is closed.
  std::size_t receiveBudget = 256 * 1024 * 1024;
};

// The daemon's bounds: at least 30 s of idleness are allowed.
constexpr std::chrono::seconds kMinimumIdleTimeout{30};

}  // namespace Json
}  // namespace Calverin
