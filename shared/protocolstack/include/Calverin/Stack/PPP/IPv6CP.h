#pragma once

#include <Calverin/Stack/IPv6InterfaceId.h>
#include <Calverin/Stack/PPP/NetworkControlProtocol.h>

namespace Calverin {
namespace Stack {

// IPv6CP: negotiates the Interface-Identifier option (type 1). It offers the modified EUI-64
// identifier of the port's MAC, takes the identifier of a peer's Nak and learns the peer's
// from its Configure-Request. Opening opens the IPv6 layer's session on the link; no
// address is configured.
class IPv6CP : public NetworkControlProtocol {
 public:
  IPv6CP();

  IPv6InterfaceId mLocalInterfaceId;
  IPv6InterfaceId mRemoteInterfaceId;

 private:
  void prependOption(Packet& packet) const override;
  void takePeerValue(const std::uint8_t* option) override;
  void adoptValue(const std::uint8_t* option) override;
  void thisLayerUp(Internal in, PPPLink& link) override;
};

}  // namespace Stack
}  // namespace Calverin
