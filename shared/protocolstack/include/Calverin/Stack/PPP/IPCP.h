#pragma once

#include <Calverin/IPv4Address.h>
#include <Calverin/Stack/PPP/NetworkControlProtocol.h>

namespace Calverin {
namespace Stack {

// IPCP: negotiates the IP-Address option (type 3). It asks for mLocalAddress (0.0.0.0: the
// peer is to assign one), takes the address of a peer's Nak, and learns the peer's address
// from its Configure-Request. Opening configures the IPv4 layer with the local address, the
// peer's as gateway and netmask 255.255.255.255.
class IPCP : public NetworkControlProtocol {
 public:
  IPCP();

  IPv4Address mLocalAddress;
  IPv4Address mRemoteAddress;

 private:
  void prependOption(Packet& packet) const override;
  void takePeerValue(const std::uint8_t* option) override;
  void adoptValue(const std::uint8_t* option) override;
  void thisLayerUp(Internal in, PPPLink& link) override;
};

}  // namespace Stack
}  // namespace Calverin
