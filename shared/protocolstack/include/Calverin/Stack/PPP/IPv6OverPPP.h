#pragma once

#include <Calverin/Stack/IPv6Protocol.h>

namespace Calverin {
namespace Stack {

class PPPProtocol;

// IPv6 over a PPP link: every packet goes through the link's one IPv6 session (protocol
// 0x0057) to the link's one peer, so nothing is resolved; the peer's MAC address is the
// PPPoE peer's. Router advertisements are not followed by neighbour solicitations.
class IPv6OverPPP : public IPv6Protocol {
 public:
  IPv6OverPPP(Internal in, PPPProtocol& ppp);
  ~IPv6OverPPP() override;

  Protocol& getLLP() override;
  const Protocol& getLLP() const override;

  // The PPPoE peer's MAC address, whatever the address.
  void resolve(Internal in, IPv6Address address, const ResolveCallback& callback) override;
  // At once, for unicast and groups alike; a failure to open the link's session reaches the
  // callback.
  void openSession(Internal in, IPv6NextHeader nextHeader, IPv6Address source, IPv6Address destination,
                   unsigned char trafficClass, const OpenCallback& callback) override;
  // Throws std::invalid_argument "multicastIP.isMulticast()" for a destination that is no group.
  IPv6Session& openMulticastSession(Internal in, IPv6NextHeader nextHeader, IPv6Address source, IPv6Address group,
                                    unsigned char trafficClass) override;

 private:
  Session& linkSession(Internal in);

  PPPProtocol& mPPP;
};

}  // namespace Stack
}  // namespace Calverin
