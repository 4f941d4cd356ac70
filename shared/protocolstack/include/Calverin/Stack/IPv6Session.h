#pragma once

#include <Calverin/IPv6Address.h>
#include <Calverin/MACAddress.h>
#include <Calverin/Stack/BasicSession.h>
#include <Calverin/Stack/DefaultStats.h>
#include <Calverin/Stack/IPv6NextHeader.h>
#include <Calverin/Stack/IPv6SessionConfig.h>
#include <Calverin/Stack/IPv6SessionKey.h>
#include <Calverin/Stack/Internal.h>

#include <cstddef>
#include <cstdint>

namespace Calverin {
namespace Stack {

class IPv6Decoder;
class IPv6Protocol;
class Packet;
class Protocol;

// One flow of the IPv6 layer: a traffic class and upper-layer protocol between a local and a
// remote address, over one lower-layer session (an Ethernet session to the next hop or the
// group's MAC address, or the PPP link). It puts its header bytes in front of what is pushed
// through it and hands what it receives to the protocol entered in the stack under
// (IPv6Protocol, next header), found on the first packet and kept. Stack thread only.
class IPv6Session : public BasicSession<IPv6Protocol, IPv6Session, IPv6SessionConfig, DefaultStats> {
 public:
  // Received packets for an upper layer nobody registered make the layer drop its unclaimed
  // sessions once it holds this many.
  static constexpr std::size_t CleanupThreshold = 10;

  IPv6Session(Internal in, IPv6Protocol& protocol, Session& lower, const IPv6SessionConfig& config);
  // The session that answers a received packet (which passed validation).
  IPv6Session(Internal in, IPv6Protocol& protocol, Session& lower, const IPv6Decoder& received);

  // Throws std::length_error when the payload length would not fit its 16-bit field.
  void do_push(Internal in, Packet& packet);
  // Made for received packets (passive), the session takes each one's flow label for its answers.
  void do_pop(Internal in, Session& lower, const IPv6Decoder& decoder);

  Protocol* getUpperProtocol() const { return mUpper; }

 private:
  Protocol* mUpper = nullptr;
};

// The session of the key (an existing one whatever its lower layer), else a new one on an
// Ethernet session to the peer's MAC address, without neighbour discovery. Throws
// std::runtime_error "ProtocolNotRegistered" when IPv6 has no EtherType on the Ethernet
// layer (IPv6 over PPP).
IPv6Session& OpenIPv6SessionWithMAC(Internal in, IPv6Protocol& ipv6, IPv6NextHeader nextHeader,
                                    const IPv6Address& source, const IPv6Address& destination,
                                    std::uint8_t trafficClass, const MACAddress& mac);
// The same from the source address the layer selects for the destination.
IPv6Session& OpenIPv6SessionWithMAC(Internal in, IPv6Protocol& ipv6, IPv6NextHeader nextHeader,
                                    const IPv6Address& destination, std::uint8_t trafficClass,
                                    const MACAddress& mac);

}  // namespace Stack
}  // namespace Calverin
