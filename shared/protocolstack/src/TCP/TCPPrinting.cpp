/*
 * Stream operators that print TCP roles, connection states, congestion avoidance algorithms and
 * session keys in readable form for the logs.
 */
#include <Calverin/Stack/TCPCongestionAvoidanceAlgorithm.h>
#include <Calverin/Stack/TCPConnectionState.h>
#include <Calverin/Stack/TCPRole.h>
#include <Calverin/Stack/TCPSessionKey.h>

#include <cassert>

namespace Calverin {
namespace Stack {

std::ostream& operator<<(std::ostream& os, TCPRole role) {
  // Only the two roles can be printed; any other value fails the assertion in debug builds.
  assert((role == TCPRole::Client || role == TCPRole::Server) && "role == TCPRole::Client || role == TCPRole::Server");
  return os << (role == TCPRole::Client ? "TCPClient" : "TCPServer");
}

std::ostream& operator<<(std::ostream& os, TCPConnectionState state) {
  static const char* const names[] = {"CLOSED",     "LISTEN",     "SYN_RECEIVED", "SYN_SENT",
                                      "ESTABLISHED", "FIN_WAIT_1", "FIN_WAIT_2",   "CLOSING",
                                      "CLOSE_WAIT", "LAST_ACK",   "TIME_WAIT"};
  const auto value = static_cast<std::int32_t>(state);
  // The enum value indexes the name table, so the names must stay in the enum's order. A value
  // outside the 11 names prints as a number.
  if (value >= 0 && value < 11) return os << names[value];
  return os << value;
}

std::ostream& operator<<(std::ostream& os, TCPCongestionAvoidanceAlgorithm algorithm) {
  static const char* const names[] = {"None", "NewReno", "NewRenoWithCubic", "SACK", "SACKWithCubic"};
  const unsigned value = static_cast<unsigned>(algorithm);
  // The same rule holds for algorithms: values of 5 and above print as numbers.
  if (value < 5) return os << names[value];
  return os << value;
}

std::ostream& operator<<(std::ostream& os, const TCPSessionKey& key) {
  // Printed as local address:port=>remote address:port.
  return os << key.mLocalAddress << ":" << key.mLocalPort << "=>" << key.mRemoteAddress << ":" << key.mRemotePort;
}

}  // namespace Stack
}  // namespace Calverin
