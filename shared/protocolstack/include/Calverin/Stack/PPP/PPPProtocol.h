#pragma once

#include <Calverin/MACAddress.h>
#include <Calverin/Stack/Internal.h>
#include <Calverin/Stack/PPP/PPPProtocolId.h>
#include <Calverin/Stack/Protocol.h>

#include <functional>
#include <future>

namespace Calverin {
namespace Stack {

class Session;

// What the network layers use of a port's PPP link; the PPP client provides the link.
class PPPProtocol : public Protocol {
 public:
  using RemoteMACCallback = std::function<void(Internal, std::future<MACAddress>)>;

  using Protocol::Protocol;

  // The link's one session for the id (0x0021 IPv4, 0x0057 IPv6), made on first use with the
  // given upper layer; std::runtime_error for other ids or while the link has no lower session.
  virtual Session& openSession(Internal in, Protocol& upper, PPPProtocolId id) = 0;
  // Calls back at once with the MAC address of the PPPoE peer below the link, or the failure.
  virtual void getRemoteMAC(Internal in, RemoteMACCallback callback) = 0;
  virtual void registerProtocol(Internal in, PPPProtocolId id, Protocol& upper) = 0;
};

}  // namespace Stack
}  // namespace Calverin
