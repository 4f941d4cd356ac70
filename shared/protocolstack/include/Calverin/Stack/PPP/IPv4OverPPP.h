#pragma once

#include <Calverin/Stack/IPv4Protocol.h>

namespace Calverin {
namespace Stack {

class PPPProtocol;

// IPv4 over a PPP link: everything goes through the link's one IPv4 session and there is
// nothing to resolve; the peer's MAC address is the PPPoE peer's.
class IPv4OverPPP : public IPv4Protocol {
 public:
  IPv4OverPPP(Internal in, PPPProtocol& ppp);
  ~IPv4OverPPP() override;

  Protocol& getLLP() override;
  const Protocol& getLLP() const override;

 protected:
  void do_sendRaw(Internal in, Packet& packet) override;
  void do_resolve(Internal in, const IPv4Address& address, bool useCache, ResolveCallback callback) override;
  void do_openSession(Internal in, const IPv4SessionConfig& config, const OpenCallback& callback) override;
  IPv4Session& do_openBroadcastSession(Internal in, IPProtNum protocol, unsigned char tos) override;
  IPv4Session& do_openMulticastSession(Internal in, IPProtNum protocol, const IPv4Address& group,
                                       unsigned char tos) override;
  std::size_t do_getMaxDatagramLength(Internal in) override;

 private:
  Session& linkSession(Internal in);

  PPPProtocol& mPPP;
};

}  // namespace Stack
}  // namespace Calverin
