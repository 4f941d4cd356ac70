#pragma once

#include <Calverin/Stack/BasicSession.h>
#include <Calverin/Stack/DefaultStats.h>
#include <Calverin/Stack/Internal.h>
#include <Calverin/Stack/UDPDecoder.h>
#include <Calverin/Stack/UDPSessionConfig.h>
#include <Calverin/Stack/UDPSessionKey.h>

namespace Calverin {
namespace Stack {

class Packet;
class Protocol;
class UDPProtocol;

// One pair of UDP endpoints over an IPv4 (or IPv6) session. Received datagrams go to the
// upper protocol registered for the local port, found on the first datagram and kept.
class UDPSession : public BasicSession<UDPProtocol, UDPSession, UDPSessionConfig, DefaultStats> {
 public:
  static constexpr std::size_t CleanupThreshold = 10;

  UDPSession(Internal in, UDPProtocol& protocol, Session& lower, const UDPSessionConfig& config);

  void do_push(Internal in, Packet& packet);
  void do_pop(Internal in, Session& lower, const UDPDecoder& decoder);

  UDPSessionKey getKey() const;
  Protocol* getUpperProtocol() const { return mUpper; }

 private:
  Protocol* mUpper = nullptr;
};

}  // namespace Stack
}  // namespace Calverin
