#pragma once

#include <Calverin/MACAddress.h>
#include <Calverin/Stack/Future.h>
#include <Calverin/Stack/PPP/PPPProtocol.h>
#include <Calverin/Stack/Packet.h>
#include <Calverin/Stack/ProtocolStack.h>
#include <Calverin/Stack/Session.h>

#include <cstdint>
#include <map>
#include <memory>
#include <stdexcept>
#include <typeinfo>
#include <vector>

namespace Calverin {
namespace Testing {

// Stands in for a PPP link: one session per network protocol (0x0021 IPv4, 0x0057 IPv6) on
// the lower session, each recording what it carries, and the PPPoE peer's MAC address. The
// layer below (getLLP) is the one given, the Ethernet layer of a real PPPoE link; without a
// lower session the link has no PPPoE session yet and refuses to open sessions.
class PPPDouble : public Stack::PPPProtocol {
 public:
  static inline const MACAddress kConcentratorMAC = MACAddress({0x02, 0x00, 0x00, 0x00, 0x00, 0xcc});

  struct LinkSession : Stack::Session {
    LinkSession(Stack::Internal in, Stack::ProtocolStack& stack, Stack::Session& lower,
                std::vector<std::vector<std::uint8_t>>& sent)
        : Session(in, stack, lower, &typeid(LinkSession),
                  [&sent](Stack::Internal, Stack::Packet& p) { sent.emplace_back(p.data(), p.data() + p.size()); },
                  CloseFunction(), 8) {}
  };

  PPPDouble(Stack::Internal, Stack::ProtocolStack& stack, Stack::Protocol& below, Stack::Session* lowerSession)
      : PPPProtocol(stack, PopFunction()), mBelow(below), mLowerSession(lowerSession) {}
  Stack::Protocol& getLLP() override { return mBelow; }
  const Stack::Protocol& getLLP() const override { return mBelow; }

  Stack::Session& openSession(Stack::Internal in, Stack::Protocol&, Stack::PPPProtocolId id) override {
    if (id != Stack::PPPProtocolId::IPv4 && id != Stack::PPPProtocolId::IPv6)
      throw std::runtime_error("PPPProtocol::openSession: invalid higher layer protocol");
    if (!mLowerSession) throw std::runtime_error("PPPProtocol::openSession: mLLS is not set.");
    auto& link = mLinks[id];
    if (!link) link = std::make_shared<LinkSession>(in, mStack, *mLowerSession, mSent[id]);
    return *link;
  }
  void getRemoteMAC(Stack::Internal in, RemoteMACCallback callback) override {
    callback(in, Stack::MakeReadyFuture(MACAddress(kConcentratorMAC)));
  }
  void registerProtocol(Stack::Internal, Stack::PPPProtocolId, Stack::Protocol&) override {}

  std::map<Stack::PPPProtocolId, std::vector<std::vector<std::uint8_t>>> mSent;
  std::map<Stack::PPPProtocolId, std::shared_ptr<LinkSession>> mLinks;

 private:
  Stack::Protocol& mBelow;
  Stack::Session* mLowerSession;
};

}  // namespace Testing
}  // namespace Calverin
