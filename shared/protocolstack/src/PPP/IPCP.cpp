/*
 * Negotiates IPv4 addresses over PPP with option type 3, length 6, where bytes 2 to 5 hold the
 * address. When the layer comes up, it configures the IPv4 protocol and opens its session on the
 * link.
 */
#include <Calverin/Stack/PPP/IPCP.h>

#include <Calverin/Logging/LogHelper.h>
#include <Calverin/Stack/IPv4Protocol.h>
#include <Calverin/Stack/Packet.h>
#include <Calverin/Stack/PPP/PPPLink.h>

#include <algorithm>

namespace Calverin {
namespace Stack {

namespace {

IPv4Address AddressOf(const std::uint8_t* option) {
  return IPv4Address(option[2], option[3], option[4], option[5]);
}

}  // namespace

IPCP::IPCP() : NetworkControlProtocol(PPPProtocolId::IPCP, "IPCP", 3, 6) {}

void IPCP::prependOption(Packet& packet) const {
  std::uint8_t* option = packet.prepend(6);
  option[0] = 3;
  option[1] = 6;
  std::copy(mLocalAddress.bytes().begin(), mLocalAddress.bytes().end(), option + 2);
}

// The peer's option gives the remote address.
void IPCP::takePeerValue(const std::uint8_t* option) { mRemoteAddress = AddressOf(option); }

// The option's address becomes the local address.
void IPCP::adoptValue(const std::uint8_t* option) { mLocalAddress = AddressOf(option); }

// Configures IPv4 with the negotiated addresses and an all-ones netmask, then opens the IPv4
// session, then reports the network open. If the protocol is not an IPv4Protocol, it logs and
// returns, and the link is not told the network opened.
void IPCP::thisLayerUp(Internal in, PPPLink& link) {
  auto* ipv4 = dynamic_cast<IPv4Protocol*>(mProtocol);
  if (!ipv4) {
    FV_LOG(ERROR) << "IPCP opened without an IPv4 layer on the link.";
    return;
  }
  ipv4->reconfigure(in, mLocalAddress, mRemoteAddress, IPv4Address(255, 255, 255, 255));
  link.openSession(in, *ipv4, PPPProtocolId::IPv4);
  link.networkOpened(in);
}

}  // namespace Stack
}  // namespace Calverin
