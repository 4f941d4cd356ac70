#include "NDLayerBed.h"

#include <Calverin/Stack/NeighborCache.h>

#include <LogCapture.h>
#include <gtest/gtest.h>

using namespace Calverin;
using namespace Calverin::Stack;
using namespace Calverin::Testing;
using namespace std::chrono_literals;

namespace {

const IPv6Address kOnLink = IP6("fe80::77");
const MACAddress kOnLinkMAC({0x02, 0, 0, 0, 0, 0x77});

std::string Prefixed(const std::string& text) { return "IPv6Protocol(" + kLinkLocal.toString() + "): " + text; }

// Whether some line ends with the layer's prefix and the text.
bool Logged(const LogCapture& log, const std::string& text) {
  const std::string tail = Prefixed(text);
  for (const auto& t : log.texts())
    if (t.size() >= tail.size() && t.compare(t.size() - tail.size(), tail.size(), tail) == 0 &&
        t.rfind("IPv6Protocol:", 0) == 0)
      return true;
  return false;
}

}  // namespace

// A silent neighbour: three solicitations from the link-local address to its
// solicited-node group, one RetransTime apart with an INFO line each, then ResolveTimeout
// and no cache entry.
TEST(AddressResolution, SilentNeighborTimesOut) {
  LogCapture log(Logging::INFO);
  NDLayerBed bed;
  auto [outcome, callback] = Record<MACAddress>();
  const auto started = std::chrono::steady_clock::now();
  bed.run([&, callback = callback](Internal in) {
    bed.mIPv6->resolve(in, kOnLink, callback);
    EXPECT_EQ(bed.mIPv6->getNeighborState(in, kOnLink), Incomplete);
  });
  ASSERT_TRUE(WaitFor([&] { return bed.run([&](Internal) { return outcome->calls; }) == 1; }));
  EXPECT_GE(std::chrono::steady_clock::now() - started, 3 * NDLayerBed::kRetransTime);
  EXPECT_EQ(outcome->error, "ResolveTimeout");
  EXPECT_EQ(outcome->argument, kOnLink.toString());
  const auto solicitations = SentOfType(bed, 135);
  ASSERT_EQ(solicitations.size(), 3u);
  for (const auto& ns : solicitations) {
    EXPECT_EQ(ns.source(), kLinkLocal);
    EXPECT_EQ(ns.destination(), kOnLink.getSolicitedNodeMulticast());
    EXPECT_EQ(ns.destinationMAC(), MACAddress({0x33, 0x33, 0xff, 0, 0, 0x77}));
    EXPECT_EQ(ns.hopLimit(), 255);
    EXPECT_EQ(ns.target(), kOnLink);
    EXPECT_EQ(ns.options(), LinkLayerOption(1, kHostMAC));
    EXPECT_TRUE(ns.checksumVerifies());
  }
  for (const char* step : {"(0/3)", "(1/3)", "(2/3)"})
    EXPECT_TRUE(Logged(log, "Sending Neighbor Solicitation for " + kOnLink.toString() + " " + step)) << step;
  EXPECT_TRUE(Logged(log, "Neighbor Solicitation for " + kOnLink.toString() + " failed."));
  bed.run([&](Internal in) {
    EXPECT_EQ(bed.mIPv6->getNeighborState(in, kOnLink), Unfound);
    EXPECT_FALSE(bed.mIPv6->isResolving(in, kOnLink));
  });
}

// Two resolutions in quick succession both get the MAC of the first solicited answer with a
// target link-layer address, in the order they asked; the second sequence then ends at its
// next step. The answered entry is reachable, and the next resolution needs no solicitation.
TEST(AddressResolution, AnswerCompletesEveryWaiter) {
  LogCapture log(Logging::INFO);
  NDLayerBed bed(1000ms);
  auto [first, firstCallback] = Record<MACAddress>();
  auto [second, secondCallback] = Record<MACAddress>();
  std::vector<int> order;
  bed.run([&, a = firstCallback, b = secondCallback](Internal in) {
    bed.mIPv6->resolve(in, kOnLink, [&, a](Internal i, std::future<MACAddress> f) {
      order.push_back(1);
      a(i, std::move(f));
    });
    bed.mIPv6->resolve(in, kOnLink, [&, b](Internal i, std::future<MACAddress> f) {
      order.push_back(2);
      b(i, std::move(f));
    });
    EXPECT_EQ(bed.mIPv6->getNeighborState(in, kOnLink), Probe);
  });
  // A solicited answer without the address cannot confirm an entry that has none, even one
  // a second resolution has turned Probe: it would be reachable at 00:00:00:00:00:00.
  bed.receiveND(NDMessage(136, NeighborBody(0x40, kOnLink), kOnLink, kLinkLocal), kOnLinkMAC);
  EXPECT_TRUE(log.contains("Received reachability confirmation during INCOMPLETE state without a target link-layer "
                           "address option."));
  EXPECT_TRUE(order.empty());
  bed.answer(kOnLink, kOnLinkMAC, 0x60);
  EXPECT_EQ(order, (std::vector<int>{1, 2}));
  EXPECT_EQ(first->value, kOnLinkMAC);
  EXPECT_EQ(second->value, kOnLinkMAC);
  ASSERT_TRUE(WaitFor([&] { return Logged(log, "Resolving " + kOnLink.toString() + " => was resolved. Return."); }));
  EXPECT_TRUE(Logged(log, "IPv6Protocol::popNeighborAdvertisement: call callback"));
  EXPECT_TRUE(Logged(log, "NeighborAdvertisement has solicited flag set."));

  bed.clearSent();
  auto [cached, cachedCallback] = Record<MACAddress>();
  bed.run([&, c = cachedCallback](Internal in) {
    EXPECT_EQ(bed.mIPv6->getNeighborState(in, kOnLink), Reachable);
    bed.mIPv6->resolve(in, kOnLink, c);
  });
  EXPECT_EQ(cached->value, kOnLinkMAC);
  EXPECT_TRUE(SentOfType(bed, 135).empty());
  EXPECT_EQ(order.size(), 2u);  // no second result for anyone
}

// Answers that complete nothing: unsolicited ones, and a solicited one without the target
// link-layer address while the entry is incomplete (refused, the resolution goes on).
TEST(AddressResolution, AdvertisementsThatCompleteNothing) {
  LogCapture log(Logging::INFO);
  NDLayerBed bed(500ms);
  auto [outcome, callback] = Record<MACAddress>();
  bed.run([&, c = callback](Internal in) { bed.mIPv6->resolve(in, kOnLink, c); });
  bed.answer(kOnLink, kOnLinkMAC, 0x20);  // O only
  bed.receiveND(NDMessage(136, NeighborBody(0x40, kOnLink), kOnLink, kLinkLocal), kOnLinkMAC);
  EXPECT_EQ(outcome->calls, 0);
  EXPECT_TRUE(Logged(log, "IPv6Protocol::popNeighborAdvertisement: solicited flag is false => ignore"));
  EXPECT_TRUE(log.contains("Received reachability confirmation during INCOMPLETE state without a target link-layer "
                           "address option."));
  ASSERT_TRUE(WaitFor([&] { return bed.run([&](Internal) { return outcome->calls; }) == 1; }));
  EXPECT_EQ(outcome->error, "ResolveTimeout");

  // A known neighbour announcing a new MAC unsolicited keeps its entry as it was.
  bed.run([&](Internal in) { bed.mIPv6->getNeighborCache(in).createIncomplete(kOnLink).setReacheable(30000ms, kOnLinkMAC); });
  bed.answer(kOnLink, MACAddress({0x02, 0, 0, 0, 0, 0x99}), 0x20);
  bed.run([&](Internal in) {
    EXPECT_EQ(bed.mIPv6->getNeighborState(in, kOnLink), Reachable);
    EXPECT_EQ(bed.mIPv6->getNeighborCache(in).find(kOnLink)->mRemoteMAC, kOnLinkMAC);
  });
}

// Multicast destinations map to their group MAC at once; a stale entry is probed.
TEST(AddressResolution, MulticastAndStaleEntries) {
  NDLayerBed bed(1000ms);
  auto [group, groupCallback] = Record<MACAddress>();
  const auto sent =
      bed.sentBy([&, c = groupCallback](Internal in) { bed.mIPv6->resolve(in, IP6("ff02::1:ff00:1234"), c); });
  EXPECT_EQ(group->value, MACAddress({0x33, 0x33, 0xff, 0x00, 0x12, 0x34}));
  EXPECT_TRUE(sent.empty());

  auto [stale, staleCallback] = Record<MACAddress>();
  bed.run([&, c = staleCallback](Internal in) {
    bed.mIPv6->getNeighborCache(in).createIncomplete(kOnLink).setReacheable(0ms, kOnLinkMAC);
    bed.mIPv6->resolveUncached(in, IP6("fe80::78"), [](Internal, std::future<MACAddress>) {});
    bed.mIPv6->resolve(in, kOnLink, c);
    EXPECT_EQ(bed.mIPv6->getNeighborState(in, kOnLink), Probe);
  });
  EXPECT_EQ(stale->calls, 0);
  bed.answer(kOnLink, kOnLinkMAC);
  EXPECT_EQ(stale->value, kOnLinkMAC);
}

// resolveUncached forgets the destination's own entry only.
TEST(AddressResolution, ResolveUncachedForgetsTheEntry) {
  NDLayerBed bed(1000ms);
  bed.run([&](Internal in) { bed.mIPv6->getNeighborCache(in).createIncomplete(kOnLink).setReacheable(30000ms, kOnLinkMAC); });
  auto [outcome, callback] = Record<MACAddress>();
  bed.clearSent();
  bed.run([&, c = callback](Internal in) {
    bed.mIPv6->resolveUncached(in, kOnLink, c);
    EXPECT_EQ(bed.mIPv6->getNeighborState(in, kOnLink), Incomplete);
  });
  EXPECT_EQ(SentOfType(bed, 135).size(), 1u);
  bed.answer(kOnLink, kOnLinkMAC);
  EXPECT_EQ(outcome->value, kOnLinkMAC);
}

// Off-link destinations go through a router: the manual one, else the cache's; without any
// the answer waits for router discovery, and RouterRequired once an advertisement came.
TEST(AddressResolution, OffLinkNextHops) {
  NDLayerBed bed;
  const IPv6Address far = IP6("2001:db8:99::1");
  auto [waiting, waitingCallback] = Record<IPv6Address>();
  bed.run([&, c = waitingCallback](Internal in) {
    ASSERT_NE(bed.mIPv6->getRouterDiscoveryState(in), IPv6Protocol::TimedOut);
    bed.mIPv6->getNextHop(in, far, c);
    auto [onLink, onLinkCallback] = Record<IPv6Address>();
    bed.mIPv6->getNextHop(in, kOnLink, onLinkCallback);
    EXPECT_EQ(onLink->value, kOnLink);
  });
  EXPECT_EQ(waiting->calls, 0);
  const IPv6Address router = IP6("fe80::1");
  bed.receiveND(NDMessage(134, RouterAdvertisementBody(1800, LinkLayerOption(1, kNeighborMAC)), router, kAllNodes));
  EXPECT_EQ(waiting->value, router);

  auto [viaManual, manualCallback] = Record<IPv6Address>();
  auto [required, requiredCallback] = Record<IPv6Address>();
  bed.run([&, m = manualCallback, r = requiredCallback](Internal in) {
    bed.mIPv6->setManualRouter(in, IP6("fe80::fe"));
    bed.mIPv6->getNextHop(in, far, m);
    bed.mIPv6->setManualRouter(in, IPv6Address());
    bed.mIPv6->getNeighborCache(in).find(router)->mIsRouter = false;
    bed.mIPv6->getNextHop(in, far, r);
  });
  EXPECT_EQ(viaManual->value, IP6("fe80::fe"));
  EXPECT_EQ(required->error, "RouterRequired");
  EXPECT_EQ(required->argument, far.toString());
}

// Solicitations for the port's own preferred addresses are answered from the link-local
// address with S and O and the port's MAC, and the solicitor is learnt; a probe from :: is
// answered to all nodes without S (a host testing the address drops a solicited answer) and
// teaches nothing.
TEST(NeighborSolicitations, AnsweredForOwnAddresses) {
  NDLayerBed bed;
  const IPv6Address global = IP6("2001:db8::5");
  bed.run([&](Internal in) {
    bed.mIPv6->mDuplicateAddressDetectionEnabled = false;
    bed.mIPv6->addManualAddress(in, global, 64);
    bed.mIPv6->duplicateAddressDetectionComplete(in, global);
  });
  struct Case {
    const char* name;
    IPv6Address source;
    IPv6Address target;
    IPv6Address answerTo;
    std::uint8_t flags;
    bool learnt;
  } cases[] = {
      {"link-local", kNeighborLL, kLinkLocal, kNeighborLL, 0x60, true},
      {"global, answered from link-local", kNeighborLL, global, kNeighborLL, 0x60, true},
      {"probe from ::", IPv6Address(), global, kAllNodes, 0x20, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    bed.clearSent();
    bed.run([&](Internal in) { bed.mIPv6->getNeighborCache(in).remove(kNeighborLL); });
    const IPv6Address to = c.source == IPv6Address() ? c.target.getSolicitedNodeMulticast() : c.target;
    bed.receiveND(NDMessage(135, NeighborBody(0, c.target, LinkLayerOption(1, kNeighborMAC)), c.source, to));
    const auto answers = SentOfType(bed, 136);
    ASSERT_EQ(answers.size(), 1u);
    const SentND& na = answers[0];
    EXPECT_EQ(na.destinationMAC(), kNeighborMAC);
    EXPECT_EQ(na.source(), kLinkLocal);
    EXPECT_EQ(na.destination(), c.answerTo);
    EXPECT_EQ(na.hopLimit(), 255);
    EXPECT_EQ(na.flags(), c.flags);
    EXPECT_EQ(na.target(), c.target);
    EXPECT_EQ(na.options(), LinkLayerOption(2, kHostMAC));
    EXPECT_TRUE(na.checksumVerifies());
    bed.run([&](Internal in) {
      EXPECT_EQ(bed.mIPv6->getNeighborState(in, kNeighborLL), c.learnt ? Stale : Unfound);
      // The answer's session does not stay: only the solicited-node listener's own does.
      EXPECT_EQ(bed.mIPv6->getSessionCount(in), bed.mIPv6->getMLD(in).getSessionCount(in));
    });
  }
}

// Solicitations and advertisements that a router may have forwarded, with a code, cut short,
// with an option of length 0 or a bad checksum change nothing and get no answer.
TEST(NeighborSolicitations, MalformedOrForwardedMessagesChangeNothing) {
  NDLayerBed bed(10000ms);
  auto [outcome, callback] = Record<MACAddress>();
  bed.run([&, c = callback](Internal in) { bed.mIPv6->resolve(in, kOnLink, c); });
  const Bytes ns = NeighborBody(0, kLinkLocal, LinkLayerOption(1, kNeighborMAC));
  const Bytes na = NeighborBody(0x60, kOnLink, LinkLayerOption(2, kOnLinkMAC));
  Bytes zeroOption = NeighborBody(0, kLinkLocal, {1, 0, 0, 0, 0, 0, 0, 0});
  Bytes zeroOptionNA = NeighborBody(0x60, kOnLink, {14, 0, 0, 0, 0, 0, 0, 0});
  const Bytes nsMore = LinkLayerOption(2, kOnLinkMAC);
  zeroOptionNA.insert(zeroOptionNA.end(), nsMore.begin(), nsMore.end());
  struct Case {
    const char* name;
    NDPacket packet;
  } cases[] = {
      {"NS hop limit 254", NDMessage(135, ns, kNeighborLL, kLinkLocal, 254)},
      {"NS code 1", NDMessage(135, ns, kNeighborLL, kLinkLocal, 255, 1)},
      {"NS of 23 bytes", NDMessage(135, Bytes(ns.begin(), ns.begin() + 19), kNeighborLL, kLinkLocal)},
      {"NS with a zero-length option", NDMessage(135, zeroOption, kNeighborLL, kLinkLocal)},
      {"NS with a bad checksum", NDMessage(135, ns, kNeighborLL, kLinkLocal, 255, 0, false)},
      {"NA hop limit 64", NDMessage(136, na, kOnLink, kLinkLocal, 64)},
      {"NA code 3", NDMessage(136, na, kOnLink, kLinkLocal, 255, 3)},
      {"NA of 20 bytes", NDMessage(136, Bytes(na.begin(), na.begin() + 16), kOnLink, kLinkLocal)},
      {"NA with a zero-length option", NDMessage(136, zeroOptionNA, kOnLink, kLinkLocal)},
      {"NA with a bad checksum", NDMessage(136, na, kOnLink, kLinkLocal, 255, 0, false)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    bed.clearSent();
    bed.receiveND(c.packet, kOnLinkMAC);
    EXPECT_TRUE(SentOfType(bed, 136).empty());
    bed.run([&](Internal in) {
      EXPECT_EQ(bed.mIPv6->getNeighborState(in, kNeighborLL), Unfound);
      EXPECT_TRUE(bed.mIPv6->isResolving(in, kOnLink));
    });
    EXPECT_EQ(outcome->calls, 0);
  }
  bed.answer(kOnLink, kOnLinkMAC);
  EXPECT_EQ(outcome->value, kOnLinkMAC);
}

// Solicitations from ever new sources: every one is answered and the neighbour cache stays
// at its cap, as do the Ethernet sessions; the IPv6 layer keeps no session for them.
TEST(NeighborSolicitations, SpoofedSolicitorsLeaveTheCachesAtTheirCaps) {
  NDLayerBed bed;
  constexpr unsigned kFlood = 10000;
  bed.run([&](Internal in) {
    for (unsigned i = 0; i < kFlood; ++i) {
      IPv6Address::Bytes b = kNeighborLL.bytes();
      b[13] = std::uint8_t(i >> 16);
      b[14] = std::uint8_t(i >> 8);
      b[15] = std::uint8_t(i);
      const MACAddress mac({0x02, 0x10, b[13], b[14], b[15], 0x01});
      const NDPacket packet = NDMessage(135, NeighborBody(0, kLinkLocal, LinkLayerOption(1, mac)), IPv6Address(b),
                                        kSolicitedNodes);
      bed.receiveIPv6(in, packet.bytes, mac, MACAddress({0x33, 0x33, 0xff, 0x33, 0x44, 0x55}));
    }
  });
  bed.run([](Internal) {});  // deferred session releases
  bed.run([&](Internal in) {
    EXPECT_EQ(bed.mIPv6->getNeighborCache(in).size(), NeighborCache::MaxEntries);
    EXPECT_LE(bed.mEthernet->getSessionCount(in), EthernetProtocol::MaxSessions);
    EXPECT_EQ(bed.mIPv6->getSessionCount(in), 0u);
  });
  EXPECT_EQ(SentOfType(bed, 136).size(), kFlood);
}

// An echo session to the solicitor with another hop limit shares the answer's key; the
// answer still leaves with hop limit 255, without which the solicitor drops it.
TEST(NeighborSolicitations, AnswerKeepsHopLimit255OnASharedSession) {
  NDLayerBed bed;
  bed.run([&](Internal in) {
    Session& lower = bed.mEthernet->openSession(in, *bed.mIPv6, kNeighborMAC);
    IPv6Session& echo = bed.mIPv6->openSessionUsingLLS(in, lower, IPv6NextHeader::ICMPv6, kLinkLocal, kNeighborLL, 0);
    echo.setHopLimit(in, 1);
  });
  bed.clearSent();
  bed.receiveND(NDMessage(135, NeighborBody(0, kLinkLocal, LinkLayerOption(1, kNeighborMAC)), kNeighborLL, kLinkLocal));
  const auto answers = SentOfType(bed, 136);
  ASSERT_EQ(answers.size(), 1u);
  EXPECT_EQ(answers[0].hopLimit(), 255);
  EXPECT_EQ(answers[0].destination(), kNeighborLL);
  EXPECT_TRUE(answers[0].checksumVerifies());
  EXPECT_EQ(std::size_t(answers[0].frame[18] << 8 | answers[0].frame[19]), answers[0].messageSize());  // payload length
}
