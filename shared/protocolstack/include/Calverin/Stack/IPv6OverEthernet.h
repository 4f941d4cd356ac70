#pragma once

#include <Calverin/Stack/IPv6Protocol.h>

namespace Calverin {
namespace Stack {

class EthernetProtocol;

// IPv6 directly on the port's Ethernet layer: neighbours resolved by neighbour discovery, one
// Ethernet session per next hop's MAC address, groups sent to their mapped MAC address.
class IPv6OverEthernet : public IPv6Protocol {
 public:
  IPv6OverEthernet(Internal in, EthernetProtocol& ethernet);
  ~IPv6OverEthernet() override;

  Protocol& getLLP() override;
  const Protocol& getLLP() const override;

  void resolve(Internal in, IPv6Address address, const ResolveCallback& callback) override;
  // A group's session at once; a unicast one when the next hop is resolved. Every failure
  // reaches the callback; an empty callback throws std::bad_function_call.
  void openSession(Internal in, IPv6NextHeader nextHeader, IPv6Address source, IPv6Address destination,
                   unsigned char trafficClass, const OpenCallback& callback) override;
  // The destination is not checked: callers pass groups only.
  IPv6Session& openMulticastSession(Internal in, IPv6NextHeader nextHeader, IPv6Address source, IPv6Address group,
                                    unsigned char trafficClass) override;
  // The unicast step once the next hop's MAC address is known.
  void openSessionImpl(Internal in, IPv6NextHeader nextHeader, IPv6Address source, IPv6Address destination,
                       std::uint8_t trafficClass, MACAddress mac, const OpenCallback& callback);

 private:
  EthernetProtocol& mEthernet;
};

}  // namespace Stack
}  // namespace Calverin
