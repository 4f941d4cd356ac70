#include "IPv6TestBed.h"

#include <Calverin/Stack/EthernetSession.h>
#include <Calverin/Stack/Future.h>
#include <Calverin/Stack/IPv6OverEthernet.h>
#include <Calverin/Stack/IPv6Session.h>
#include <Calverin/Stack/PPP/IPv6OverPPP.h>

#include <PPPDouble.h>
#include <gtest/gtest.h>

#include <optional>
#include <stdexcept>
#include <string>
#include <thread>

using namespace Calverin;
using namespace Calverin::Stack;
using namespace Calverin::Testing;

namespace {

// What one open handed its callback.
struct Opened {
  IPv6Session* session = nullptr;
  std::string error;
  int calls = 0;

  IPv6Protocol::OpenCallback recorder() {
    return [this](Internal, std::future<IPv6Session&> f) {
      ++calls;
      try {
        session = &f.get();
      } catch (const std::exception& e) {
        error = e.what();
      }
    };
  }
};

MACAddress PeerOf(const Session& session) {
  const Session* lower = session.getLowerLayerSession();
  return static_cast<const EthernetSession*>(lower)->getConfig().remoteMAC;
}

// IPv6 over the PPP double, which sits on the port's Ethernet layer; without a lower session
// the link has no PPPoE session yet.
struct PPPBed {
  template <typename F>
  auto run(F&& f) {
    return mStack.getScheduler().do_dispatch(std::forward<F>(f)).get();
  }
  explicit PPPBed(bool linkUp = true) : mStack(ProtocolStackConfig()) {
    run([&](Internal in) {
      mL1 = L1Protocol::Create(in, mStack);
      mEthernet = std::make_shared<EthernetProtocol>(in, *mL1);
      mEthernet->setLocalMAC(in, kHostMAC);
      mPPP = std::make_unique<PPPDouble>(in, mStack, *mEthernet, linkUp ? mL1.get() : nullptr);
      mIPv6 = IPv6Protocol::Create(in, *mPPP);
    });
  }
  ~PPPBed() {
    run([this](Internal) { mIPv6.reset(); });
    run([this](Internal) {
      mPPP.reset();
      mEthernet.reset();
    });
  }
  ProtocolStack mStack;
  std::shared_ptr<L1Protocol> mL1;
  std::shared_ptr<EthernetProtocol> mEthernet;
  std::unique_ptr<PPPDouble> mPPP;
  std::shared_ptr<IPv6Protocol> mIPv6;
};

}  // namespace

// Over Ethernet a group's session comes before openSession returns, on an Ethernet session to
// the group's MAC address (RFC 2464); the same values give the same session.
TEST(IPv6OverEthernet, GroupSessionsAtOnce) {
  IPv6TestBed bed;
  bed.run([&](Internal in) {
    const struct {
      const char* group;
      MACAddress mac;
    } groups[] = {{"ff02::2", MACAddress({0x33, 0x33, 0, 0, 0, 2})},
                  {"ff02::1:ff00:1234", MACAddress({0x33, 0x33, 0xff, 0, 0x12, 0x34})}};
    for (const auto& g : groups) {
      Opened opened;
      bed.mIPv6->openSession(in, IPv6NextHeader::ICMPv6, kLinkLocal, A(g.group), 0, opened.recorder());
      ASSERT_EQ(opened.calls, 1) << g.group;
      ASSERT_NE(opened.session, nullptr) << opened.error;
      EXPECT_EQ(PeerOf(*opened.session), g.mac) << g.group;
      EXPECT_EQ(MulticastMAC(A(g.group)), g.mac);
      Opened again;
      bed.mIPv6->openSession(in, IPv6NextHeader::ICMPv6, kLinkLocal, A(g.group), 0, again.recorder());
      EXPECT_EQ(again.session, opened.session);
      EXPECT_EQ(&bed.mIPv6->openMulticastSession(in, IPv6NextHeader::ICMPv6, kLinkLocal, A(g.group), 0),
                opened.session);
    }
    EXPECT_THROW(bed.mIPv6->openSession(in, IPv6NextHeader::UDP, kLinkLocal, kAllNodes, 0, IPv6Protocol::OpenCallback()),
                 std::bad_function_call);
  });
}

// Over Ethernet a unicast session waits for neighbour discovery: the callback comes when the
// solicited advertisement answers, with a session on the Ethernet session to the neighbour.
TEST(IPv6OverEthernet, UnicastSessionsAfterResolution) {
  IPv6TestBed bed;
  Opened opened;
  bed.run([&](Internal in) {
    bed.mIPv6->openSession(in, IPv6NextHeader::UDP, kLinkLocal, kNeighborLL, 0, opened.recorder());
    EXPECT_EQ(opened.calls, 0);
    // The neighbour answers the solicitation: solicited, override, its link-layer address.
    Bytes body = {0x60, 0, 0, 0};
    body.insert(body.end(), kNeighborLL.bytes().begin(), kNeighborLL.bytes().end());
    body.insert(body.end(), {2, 1});
    body.insert(body.end(), kNeighborMAC.bytes().begin(), kNeighborMAC.bytes().end());
    bed.receiveIPv6(in, IPv6Packet(58, ICMPv6Message(136, body, kNeighborLL, kLinkLocal), 0, 0, 255, kNeighborLL,
                                   kLinkLocal));
  });
  ASSERT_EQ(opened.calls, 1);
  ASSERT_NE(opened.session, nullptr) << opened.error;
  EXPECT_EQ(PeerOf(*opened.session), kNeighborMAC);
  EXPECT_EQ(opened.session->getDestination(), kNeighborLL);
  bed.run([&](Internal in) {
    Opened again;
    bed.mIPv6->openSession(in, IPv6NextHeader::UDP, kLinkLocal, kNeighborLL, 0, again.recorder());
    EXPECT_EQ(again.session, opened.session);  // the neighbour is reachable now: at once
  });
}

// A resolution that fails reaches the callback as its exception.
TEST(IPv6OverEthernet, ResolutionFailuresReachTheCallback) {
  IPv6TestBed bed;
  Opened opened;
  bed.run([&](Internal in) {
    bed.mIPv6->setRetransTime(in, std::chrono::milliseconds(20));
    bed.mIPv6->openSession(in, IPv6NextHeader::UDP, kLinkLocal, A("fe80::dead"), 0, opened.recorder());
  });
  for (int i = 0; i < 100 && !opened.calls; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
    bed.run([](Internal) {});
  }
  EXPECT_EQ(opened.calls, 1);
  EXPECT_EQ(opened.error, "ResolveTimeout");
}

// Sessions opened with a MAC address skip neighbour discovery; the same key gives the same
// session without another Ethernet session; the source may be left to the layer.
TEST(IPv6OverEthernet, SessionsWithAKnownMAC) {
  IPv6TestBed bed;
  bed.run([&](Internal in) {
    const IPv6Address peer = A("2001:db8:1::1");
    IPv6Session& a = OpenIPv6SessionWithMAC(in, *bed.mIPv6, IPv6NextHeader::UDP, kLinkLocal, peer, 0, kNeighborMAC);
    EXPECT_EQ(PeerOf(a), kNeighborMAC);
    const std::size_t ethernetSessions = bed.mEthernet->getSessionCount(in);
    EXPECT_EQ(&OpenIPv6SessionWithMAC(in, *bed.mIPv6, IPv6NextHeader::UDP, peer, 0, MACAddress({2, 0, 0, 0, 0, 9})),
              &a);
    EXPECT_EQ(bed.mEthernet->getSessionCount(in), ethernetSessions);
    EXPECT_EQ(a.getSource(), kLinkLocal);
  });
}

// Over PPP nothing is resolved: every session, unicast or group, sits on the link's IPv6
// session and comes at once; resolution gives the PPPoE peer's MAC. A non-group to the
// multicast open is refused; IPv6 has no EtherType there, so a session with a MAC cannot be
// opened. The link-local address still comes from the Ethernet MAC below.
TEST(IPv6OverPPP, EverythingGoesThroughTheLink) {
  PPPBed bed;
  bed.run([&](Internal in) {
    IPv6Protocol& ipv6 = *bed.mIPv6;
    ASSERT_NE(dynamic_cast<IPv6OverPPP*>(&ipv6), nullptr);
    EXPECT_EQ(ipv6.getLinkLocalAddress(), kLinkLocal);
    std::optional<MACAddress> resolved;
    ipv6.resolve(in, A("2001:db8::5"), [&](Internal, std::future<MACAddress> f) { resolved = f.get(); });
    EXPECT_EQ(resolved, PPPDouble::kConcentratorMAC);
    Opened unicast, group;
    ipv6.openSession(in, IPv6NextHeader(253), kLinkLocal, A("2001:db8::5"), 0, unicast.recorder());
    ipv6.openSession(in, IPv6NextHeader(253), kLinkLocal, A("ff02::2"), 0, group.recorder());
    ASSERT_NE(unicast.session, nullptr) << unicast.error;
    ASSERT_NE(group.session, nullptr) << group.error;
    const Session* link = bed.mPPP->mLinks.at(PPPProtocolId::IPv6).get();
    EXPECT_EQ(unicast.session->getLowerLayerSession(), link);
    EXPECT_EQ(group.session->getLowerLayerSession(), link);
    EXPECT_EQ(&ipv6.openMulticastSession(in, IPv6NextHeader(253), kLinkLocal, A("ff02::2"), 0), group.session);
    EXPECT_THROW(ipv6.openMulticastSession(in, IPv6NextHeader(253), kLinkLocal, A("2001:db8::5"), 0),
                 std::invalid_argument);
    Packet p = PacketOf(Pattern(10));
    unicast.session->push(in, p);
    try {
      OpenIPv6SessionWithMAC(in, ipv6, IPv6NextHeader::UDP, A("2001:db8::5"), 0, kNeighborMAC);
      ADD_FAILURE() << "opened";
    } catch (const std::runtime_error& e) {
      EXPECT_STREQ(e.what(), "ProtocolNotRegistered");
    }
  });
  const auto& sent = bed.mPPP->mSent.at(PPPProtocolId::IPv6);
  ASSERT_FALSE(sent.empty());
  EXPECT_EQ(sent.back().size(), 50u);
  EXPECT_EQ(sent.back()[6], 253);
}

// Before the PPPoE session exists every open fails through the callback.
TEST(IPv6OverPPP, NoLinkYet) {
  PPPBed bed(false);
  bed.run([&](Internal in) {
    Opened opened;
    bed.mIPv6->openSession(in, IPv6NextHeader::UDP, kLinkLocal, A("2001:db8::5"), 0, opened.recorder());
    EXPECT_EQ(opened.calls, 1);
    EXPECT_EQ(opened.error, "PPPProtocol::openSession: mLLS is not set.");
  });
}

// A router advertisement without the router's link-layer address is followed by a neighbour
// solicitation to the router over Ethernet, not over PPP.
TEST(IPv6Adapters, AdvertisementsWithoutLinkLayerAddress) {
  const IPv6Address router = A("fe80::1");
  // Hop limit 64, no flags, lifetime 1800 s, no timers, no options.
  const Bytes advertisement =
      IPv6Packet(58, ICMPv6Message(134, {64, 0, 0x07, 0x08, 0, 0, 0, 0, 0, 0, 0, 0}, router, kAllNodes), 0, 0, 255,
                 router, kAllNodes);
  IPv6TestBed ethernet;
  ethernet.run([&](Internal in) { ethernet.receiveIPv6(in, advertisement, kNeighborMAC, MulticastMAC(kAllNodes)); });
  const auto solicitations = ethernet.sentICMPv6(135);
  ASSERT_EQ(solicitations.size(), 1u);
  EXPECT_EQ(Bytes(solicitations[0].begin() + 62, solicitations[0].begin() + 78),
            Bytes(router.bytes().begin(), router.bytes().end()));

  PPPBed ppp;
  ppp.run([&](Internal in) {
    const ReceivedBytes data(advertisement.data(), advertisement.size(), ReceivedBytes::TimePoint());
    ppp.mIPv6->mPopFunction(in, ppp.mPPP->openSession(in, *ppp.mIPv6, PPPProtocolId::IPv6), data);
    EXPECT_EQ(ppp.mIPv6->getRouters(in), std::vector<IPv6Address>{router});
  });
  for (const auto& packet : ppp.mPPP->mSent[PPPProtocolId::IPv6]) EXPECT_NE(packet[40], 135);
}
