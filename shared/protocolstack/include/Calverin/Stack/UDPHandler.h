#pragma once

#include <Calverin/Stack/IPv4Decoder.h>
#include <Calverin/Stack/Internal.h>

#include <cstdint>
#include <map>

namespace Calverin {
namespace Stack {

class UDPSocket;

// The bound UDP sockets of one IPv4 layer by local port; the sockets belong to their users.
class UDPHandler {
 public:
  UDPHandler() = default;
  explicit UDPHandler(Internal) {}
  UDPHandler(const UDPHandler&) = delete;
  UDPHandler& operator=(const UDPHandler&) = delete;

  // Throws std::runtime_error "UDP port already in use: <port>".
  void bind(Internal in, UDPSocket& socket, std::uint16_t port);
  // Removes the first entry (in port order) that refers to the socket.
  void close(Internal in, UDPSocket& socket);
  // A whole (unfragmented or reassembled) datagram with protocol 17 that passed the IPv4
  // checks: true when the table took it (delivered to a socket, or dropped as malformed).
  bool pop(Internal in, const IPv4Decoder& datagram);

  bool empty() const { return mSockets.empty(); }
  std::size_t size() const { return mSockets.size(); }
  UDPSocket* find(std::uint16_t port) const;

 private:
  std::map<std::uint16_t, UDPSocket*> mSockets;
};

}  // namespace Stack
}  // namespace Calverin
