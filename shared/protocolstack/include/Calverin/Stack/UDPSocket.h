#pragma once

#include <Calverin/IPv4Address.h>
#include <Calverin/Stack/Internal.h>
#include <Calverin/Stack/UDPDecoder.h>

#include <cstdint>
#include <functional>

namespace Calverin {
namespace Stack {

class IPv4Protocol;
class Packet;
class ProtocolStack;
class UDPHandler;

// A datagram socket for UDP over IPv4, bound to a local port of the port's IPv4 layer. It
// receives every datagram for that port before any IPv4 or UDP session, and sends through
// the IPv4 layer's raw send. Owned by its user, who closes it before destroying it.
class UDPSocket {
 public:
  // Called with the datagram, its IPv4 source and its IPv4 destination address.
  using Callback = std::function<void(Internal, const UDPDecoder&, IPv4Address, IPv4Address)>;

  // Waits for the stack thread; throws Scheduler::Stopped or the stack's lookup failure.
  UDPSocket(External, ProtocolStack& stack);
  // A socket still bound leaves the table (stack thread only then).
  ~UDPSocket();
  UDPSocket(const UDPSocket&) = delete;
  UDPSocket& operator=(const UDPSocket&) = delete;

  // Throws std::runtime_error "UDP socket already bound to port: <port>", "UDP port already
  // in use: <port>", or std::invalid_argument for port 0.
  void bind(Internal in, std::uint16_t port, Callback callback);
  void close(Internal in);
  // One datagram from the local port (a fresh port in 49152-65535 when unbound), in
  // fragments when longer than the link carries; std::length_error above 65507 bytes.
  void send(Internal in, Packet& payload, const IPv4Address& destination, std::uint16_t destinationPort);
  // Waits until the destination's next hop is resolved; rethrows the resolution's failure.
  void resolve(External, const IPv4Address& destination);
  void pop(Internal in, const UDPDecoder& decoder, IPv4Address source, IPv4Address destination);

  bool is_bound() const { return mLocalPort != 0; }
  std::uint16_t getLocalPort() const { return mLocalPort; }

 private:
  std::uint16_t mLocalPort = 0;
  IPv4Protocol& mIPv4;
  UDPHandler& mHandler;
  Callback mCallback;
};

}  // namespace Stack
}  // namespace Calverin
