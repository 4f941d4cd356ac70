#pragma once

#include <Calverin/Stack/IPv4Protocol.h>

namespace Calverin {
namespace Stack {

class ARPProtocol;
class EthernetProtocol;

// IPv4 directly on the port's Ethernet layer: next hops through the port's ARP layer, one
// Ethernet session per peer MAC address, group addresses mapped to their MAC addresses.
class IPv4OverEthernet : public IPv4Protocol {
 public:
  IPv4OverEthernet(Internal in, EthernetProtocol& ethernet);
  ~IPv4OverEthernet() override;

  Protocol& getLLP() override;
  const Protocol& getLLP() const override;

  // Found in the stack on first use and remembered.
  ARPProtocol& getARP(Internal in);
  // The unicast step once the next hop's MAC address is known.
  void openSessionImpl(Internal in, const IPv4SessionConfig& config, const MACAddress& mac,
                       const OpenCallback& callback);

 protected:
  void do_sendRaw(Internal in, Packet& packet) override;
  void do_resolve(Internal in, const IPv4Address& address, bool useCache, ResolveCallback callback) override;
  void do_openSession(Internal in, const IPv4SessionConfig& config, const OpenCallback& callback) override;
  // A unicast destination whose next hop the ARP cache holds (or needs no request).
  IPv4Session* do_openSessionAtOnce(Internal in, const IPv4SessionConfig& config) override;
  IPv4Session& do_openBroadcastSession(Internal in, IPProtNum protocol, unsigned char tos) override;
  IPv4Session& do_openMulticastSession(Internal in, IPProtNum protocol, const IPv4Address& group,
                                       unsigned char tos) override;
  std::size_t do_getMaxDatagramLength(Internal in) override;

 private:
  void send(Internal in, Packet& packet, const MACAddress& mac);

  EthernetProtocol& mEthernet;
  ARPProtocol* mARP = nullptr;
};

}  // namespace Stack
}  // namespace Calverin
