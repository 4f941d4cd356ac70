#pragma once

#include <Calverin/IPv4Address.h>
#include <Calverin/IPv6Address.h>
#include <Calverin/MACAddress.h>
#include <Calverin/Stack/BasicProtocol.h>
#include <Calverin/Stack/BasicSessionManager.h>
#include <Calverin/Stack/DefaultStats.h>
#include <Calverin/Stack/Internal.h>
#include <Calverin/Stack/UDPConfig.h>
#include <Calverin/Stack/UDPDecoder.h>
#include <Calverin/Stack/UDPSession.h>
#include <Calverin/Stack/UDPSessionKey.h>

#include <cstdint>
#include <functional>
#include <future>

namespace Calverin {
namespace Stack {

class IPv4Session;

// The UDP layer over the port's IPv4 (or IPv6) layer: validates datagrams and delivers each
// to the session of its endpoints, made on first sight; sessions pass their datagrams to
// the upper protocol entered in the stack under (UDPProtocol, local port).
class UDPProtocol : public BasicProtocol<UDPProtocol, UDPDecoder, UDPConfig, DefaultStats>,
                    public BasicSessionManager<UDPProtocol, UDPSession, UDPSessionKey> {
 public:
  // Sessions made by received datagrams beyond this make room by closing the longest idle.
  static constexpr std::size_t MaxPassiveSessions = 4096;

  UDPProtocol(Internal in, Protocol& lower);
  ~UDPProtocol() override;

  // Tells the stack's listener; the caller enters (UDPProtocol, port) -> upper in the stack.
  void registerProtocol(Internal in, std::uint16_t localPort, Protocol& upper);

  UDPSessionKey getSessionKey(Session& lower, const UDPDecoder& decoder) const;
  UDPSessionConfig getSessionConfig(Session& lower, const UDPDecoder& decoder) const;

  void do_pop(Internal in, Session& lower, const UDPDecoder& decoder);
  void sessionPop(Internal in, Session& lower, const UDPDecoder& decoder);
  // Closes every session without an upper protocol and without sessions above it.
  void cleanupUnclaimedSessions(Internal in);

 private:
  // The local and remote address of the lower session; false for a lower session this
  // layer cannot read.
  bool getLowerAddresses(Session& lower, IPAddress& local, IPAddress& remote) const;
  void evictIdleSessions(Internal in);

  std::uint64_t mActivity = 0;
};

UDPSession& OpenUDPv4Session(Internal in, UDPProtocol& udp, std::uint16_t localPort, std::uint16_t remotePort,
                             IPv4Session& lower);
UDPSession& OpenUDPv4SessionWithMAC(Internal in, UDPProtocol& udp, std::uint16_t localPort,
                                    std::uint16_t remotePort, const IPv4Address& remote, const MACAddress& remoteMAC);
// Over the stack's IPv6 layer, to a peer whose MAC address is known (no neighbour discovery),
// from the given local address or from the one the layer selects for the peer.
UDPSession& OpenUDPv6SessionWithMAC(Internal in, UDPProtocol& udp, std::uint16_t localPort, const IPv6Address& local,
                                    std::uint16_t remotePort, const IPv6Address& remote, const MACAddress& remoteMAC);
UDPSession& OpenUDPv6SessionWithMAC(Internal in, UDPProtocol& udp, std::uint16_t localPort, std::uint16_t remotePort,
                                    const IPv6Address& remote, const MACAddress& remoteMAC);
void OpenUDPv4Session(Internal in, UDPProtocol& udp, std::uint16_t localPort, std::uint16_t remotePort,
                      const IPv4Address& remote, std::uint8_t typeOfService,
                      std::function<void(Internal, std::future<UDPSession&>)> done);
// From another thread: wait for the stack thread; throw Scheduler::Stopped or the failure.
UDPSession& OpenUDPv4Session(External, UDPProtocol& udp, std::uint16_t localPort, std::uint16_t remotePort,
                             IPv4Session& lower);
UDPSession& OpenUDPv4SessionWithMAC(External, UDPProtocol& udp, std::uint16_t localPort, std::uint16_t remotePort,
                                    const IPv4Address& remote, const MACAddress& remoteMAC);
UDPSession& OpenUDPv6SessionWithMAC(External, UDPProtocol& udp, std::uint16_t localPort, const IPv6Address& local,
                                    std::uint16_t remotePort, const IPv6Address& remote, const MACAddress& remoteMAC);
UDPSession& OpenUDPv6SessionWithMAC(External, UDPProtocol& udp, std::uint16_t localPort, std::uint16_t remotePort,
                                    const IPv6Address& remote, const MACAddress& remoteMAC);

}  // namespace Stack
}  // namespace Calverin
