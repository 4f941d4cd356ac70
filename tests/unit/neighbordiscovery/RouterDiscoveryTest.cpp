#include "NDLayerBed.h"

#include <Calverin/Stack/IPv6InterfaceId.h>

#include <LogCapture.h>
#include <gtest/gtest.h>

using namespace Calverin;
using namespace Calverin::Stack;
using namespace Calverin::Testing;
using namespace std::chrono_literals;

namespace {

const IPv6Address kRouter = IP6("fe80::1");
const MACAddress kRouterMAC({0x02, 0, 0, 0, 0, 0x01});
const IPv6Address kAllRouters = IP6("ff02::2");

NDPacket Advertisement(std::uint16_t lifetime, const Bytes& options, const IPv6Address& source = kRouter) {
  return NDMessage(134, RouterAdvertisementBody(lifetime, options), source, kAllNodes);
}

Bytes WithRouterMAC(Bytes options = {}) {
  const Bytes l = LinkLayerOption(1, kRouterMAC);
  options.insert(options.end(), l.begin(), l.end());
  return options;
}

IPv6Protocol::RouterDiscoveryState State(IPv6TestBed& bed) {
  return bed.run([&](Internal in) { return bed.mIPv6->getRouterDiscoveryState(in); });
}

// Prefix n of a forged router r: 2001:db8:r:n::/64, and r's advertisement of its first
// `count` prefixes (flags L and A) with these lifetimes, from fe80::r+1 with its MAC.
IPv6Address ForgedPrefix(int router, int n) {
  IPv6Address::Bytes b{0x20, 0x01, 0x0d, 0xb8};
  b[4] = std::uint8_t(router >> 8);
  b[5] = std::uint8_t(router);
  b[7] = std::uint8_t(n);
  return IPv6Address(b);
}

void AdvertiseForged(NDLayerBed& bed, int router, std::uint32_t lifetime, int count = 8) {
  Bytes options;
  for (int n = 0; n < count; ++n) options = Concat({options, PrefixOption(ForgedPrefix(router, n), 64, 0xc0, lifetime, lifetime)});
  IPv6Address::Bytes source = IP6("fe80::").bytes();
  source[14] = std::uint8_t((router + 1) >> 8);
  source[15] = std::uint8_t(router + 1);
  bed.receiveND(Advertisement(1800, WithRouterMAC(options), IPv6Address(source)), kRouterMAC);
}

std::size_t LinesWith(const LogCapture& log, const std::string& part) {
  std::size_t n = 0;
  for (const auto& t : log.texts()) n += t.find(part) != std::string::npos;
  return n;
}

const std::string kBoundReached = "): Router advertisements reached the bound of " +
                                  std::to_string(IPv6Protocol::MaxAutoconfiguredEntries) + " ";

}  // namespace

// Nobody answers: the first solicitation within a second of the layer's creation, the next
// two 4 s apart, each from the link-local address to all routers with the port's MAC; the
// waiters fail right after the third, later ones at once, and so do off-link next hops.
TEST(RouterDiscovery, UnansweredSolicitationsTimeOut) {
  LogCapture log(Logging::WARNING);
  const auto created = std::chrono::steady_clock::now();
  NDLayerBed bed;
  auto [waiter, waiterCallback] = Record<void>();
  bed.run([&, c = waiterCallback](Internal in) {
    // Soliciting already when the drawn delay was shorter than making the bed took.
    EXPECT_NE(bed.mIPv6->getRouterDiscoveryState(in), IPv6Protocol::Received);
    bed.mIPv6->waitForRouterAdvertisment(in, c);
  });
  ASSERT_TRUE(WaitFor([&] { return SentOfType(bed, 133).size() == 3; }, 20s));
  ASSERT_TRUE(WaitFor([&] { return bed.run([&](Internal) { return waiter->calls; }) == 1; }));
  EXPECT_EQ(waiter->error, "RouterSolicitiationTimeout");
  // When the solicitations left, as the bottom layer took them.
  std::vector<std::chrono::steady_clock::time_point> seen;
  for (const auto& [time, frame] : bed.timedFrames())
    if (frame.size() > 54 && frame[54] == 133) seen.push_back(time);
  ASSERT_GE(seen.size(), 2u);
  if (seen.size() == 3) {
    EXPECT_LE(seen[0] - created, 1000ms + 500ms);  // the drawn delay, and making the bed
  }
  for (std::size_t i = 1; i < seen.size(); ++i) EXPECT_GE(seen[i] - seen[i - 1], 4s);
  for (const auto& rs : SentOfType(bed, 133)) {
    EXPECT_EQ(rs.source(), kLinkLocal);
    EXPECT_EQ(rs.destination(), kAllRouters);
    EXPECT_EQ(rs.destinationMAC(), MACAddress({0x33, 0x33, 0, 0, 0, 2}));
    EXPECT_EQ(rs.hopLimit(), 255);
    EXPECT_EQ(Bytes(rs.frame.begin() + 58, rs.frame.end()), Concat({Bytes(4, 0), LinkLayerOption(1, kHostMAC)}));
    EXPECT_TRUE(rs.checksumVerifies());
  }
  EXPECT_EQ(State(bed), IPv6Protocol::TimedOut);
  EXPECT_TRUE(log.contains("Initial router solicitation timed out."));

  auto [late, lateCallback] = Record<void>();
  auto [offLink, offLinkCallback] = Record<IPv6Address>();
  bed.run([&, l = lateCallback, o = offLinkCallback](Internal in) {
    bed.mIPv6->waitForRouterAdvertisment(in, l);
    bed.mIPv6->getNextHop(in, IP6("2001:db8:99::1"), o);
  });
  EXPECT_EQ(late->error, "RouterSolicitiationTimeout");
  EXPECT_EQ(offLink->error, "RouterSolicitiationTimeout");

  // A late advertisement still counts, and a solicitation now starts a new round.
  bed.receiveND(Advertisement(1800, WithRouterMAC()), kRouterMAC);
  EXPECT_EQ(State(bed), IPv6Protocol::Received);
  bed.clearSent();
  auto [now, nowCallback] = Record<void>();
  bed.run([&, c = nowCallback](Internal in) {
    bed.mIPv6->sendRouterSolicitationNow(in, c);
    EXPECT_EQ(bed.mIPv6->getRouterDiscoveryState(in), IPv6Protocol::Soliciting);
  });
  EXPECT_EQ(SentOfType(bed, 133).size(), 1u);
  bed.receiveND(Advertisement(1800, WithRouterMAC()), kRouterMAC);
  EXPECT_TRUE(now->succeeded);
}

// An advertisement during the initial delay ends discovery: waiters succeed at once, no
// solicitation leaves when the delay ends, and later waiters succeed at once.
TEST(RouterDiscovery, AdvertisementDuringTheDelay) {
  // The delay is drawn from 0-1 s: a bed whose delay ran out before the test got to it (a
  // short draw on a loaded machine) is made anew.
  std::unique_ptr<NDLayerBed> made;
  std::shared_ptr<Outcome<void>> waiter;
  for (int attempt = 0; attempt < 10 && !waiter; ++attempt) {
    made = std::make_unique<NDLayerBed>();
    auto [record, callback] = Record<void>();
    const bool delayed = made->run([&, c = callback](Internal in) {
      if (made->mIPv6->getRouterDiscoveryState(in) != IPv6Protocol::Delayed) return false;
      made->mIPv6->waitForRouterAdvertisment(in, c);
      made->receiveIPv6(in, Advertisement(1800, WithRouterMAC()).bytes, kRouterMAC);
      EXPECT_EQ(made->mIPv6->getRouterDiscoveryState(in), IPv6Protocol::Received);
      return true;
    });
    if (delayed) waiter = record;
  }
  ASSERT_TRUE(waiter) << "no bed was still within its drawn delay";
  NDLayerBed& bed = *made;
  EXPECT_TRUE(waiter->succeeded);
  std::this_thread::sleep_for(1200ms);
  EXPECT_TRUE(SentOfType(bed, 133).empty());
  EXPECT_EQ(State(bed), IPv6Protocol::Received);
  auto [later, laterCallback] = Record<void>();
  bed.run([&, c = laterCallback](Internal in) {
    bed.mIPv6->waitForRouterAdvertisment(in, c);
    EXPECT_EQ(bed.mIPv6->getRouters(in), std::vector<IPv6Address>{kRouter});
  });
  EXPECT_TRUE(later->succeeded);
}

// What an advertisement teaches: the router, its on-link prefixes (L) and stateless
// addresses from its autonomous prefixes (A) with the port's interface identifier.
TEST(RouterDiscovery, PrefixesGiveOnLinkPrefixesAndStatelessAddresses) {
  LogCapture log(Logging::INFO);
  NDLayerBed bed;
  const Bytes options = Concat({PrefixOption(IP6("2001:db8:1::"), 64, 0xc0, 7200, 3600),
                                PrefixOption(IP6("2001:db8:2::"), 64, 0x40, 600, 300),
                                PrefixOption(IP6("2001:db8:3::"), 48, 0x80, 0, 0),
                                PrefixOption(IP6("2001:db8:4::"), 0, 0x80, 600, 600), WithRouterMAC()});
  bed.receiveND(Advertisement(1800, options), kRouterMAC);
  const IPv6Address slaac1 = IPv6InterfaceId::FromMAC(kHostMAC).withPrefix(IP6("2001:db8:1::"));
  const IPv6Address slaac2 = IPv6InterfaceId::FromMAC(kHostMAC).withPrefix(IP6("2001:db8:2::"));
  EXPECT_EQ(slaac1, IP6("2001:db8:1::211:22ff:fe33:4455"));
  bed.run([&](Internal in) {
    const auto stateless = bed.mIPv6->getStatelessAddresses(in);
    ASSERT_EQ(stateless.size(), 2u);
    EXPECT_EQ(stateless[0].mAddress, slaac1);
    EXPECT_EQ(stateless[0].mState, IPv6AddressState::Preferred);
    EXPECT_EQ(stateless[1].mAddress, slaac2);
    EXPECT_TRUE(bed.mIPv6->isOnLink(in, IP6("2001:db8:1::99")));
    EXPECT_FALSE(bed.mIPv6->isOnLink(in, IP6("2001:db8:2::99")));  // A without L
    EXPECT_FALSE(bed.mIPv6->isOnLink(in, IP6("2001:db8:3::99")));  // valid lifetime 0
    EXPECT_FALSE(bed.mIPv6->isOnLink(in, IP6("2001:db8:4::99")));  // length 0 is not entered
    EXPECT_TRUE(bed.mIPv6->isListeningTo(in, slaac1.getSolicitedNodeMulticast()));
    EXPECT_EQ(bed.mIPv6->getRouters(in), std::vector<IPv6Address>{kRouter});
    EXPECT_EQ(bed.mIPv6->getNeighborState(in, kRouter), Stale);
    EXPECT_EQ(bed.mIPv6->selectSourceIP(in, IP6("2001:db8:1::1")), slaac1);
  });
  const std::string prefix = "IPv6Protocol(" + kLinkLocal.toString() + "): ";
  EXPECT_TRUE(log.containsSubstring(prefix + "RouterAdvertisement contains 4 prefix entries."));
  std::size_t onLink = 0, autonomous = 0;
  for (const auto& t : log.texts()) {
    onLink += t.find("Prefix entry has the L-flag set. We can use this prefix for on-link determination.") != std::string::npos;
    autonomous += t.find("Prefix entry has the A-flag set. We can use this prefix for stateless autoconfiguration.") !=
                  std::string::npos;
  }
  EXPECT_EQ(onLink, 3u);
  EXPECT_EQ(autonomous, 2u);
  // The next hop of an off-link destination is the router now.
  auto [next, nextCallback] = Record<IPv6Address>();
  bed.run([&, c = nextCallback](Internal in) { bed.mIPv6->getNextHop(in, IP6("2001:db8:99::1"), c); });
  EXPECT_EQ(next->value, kRouter);
}

// A thousand forged routers of eight prefixes each: the port forms stateless addresses and
// on-link prefixes up to its bound alone, says so once each, and keeps the client's addresses
// and their prefixes, which still enter at the bound.
TEST(RouterDiscovery, AFloodOfAdvertisedPrefixesIsBounded) {
  LogCapture log(Logging::WARNING);
  NDLayerBed bed;
  const std::size_t bound = IPv6Protocol::MaxAutoconfiguredEntries;
  const int filling = int(bound / 8);
  const IPv6Address manual = IP6("2001:db8:ffff::1");
  bed.run([&](Internal in) {
    bed.mIPv6->addManualAddress(in, manual, 64);
    bed.mIPv6->addDHCPAddress(in, IP6("2001:db8:fffe::2"), 3600s, 7200s);
  });
  for (int r = 0; r < 1000; ++r) AdvertiseForged(bed, r, 7200);
  bed.run([&](Internal in) {
    const auto stateless = bed.mIPv6->getStatelessAddresses(in);
    EXPECT_EQ(stateless.size(), bound);
    for (const auto& a : stateless) EXPECT_LT(a.mAddress.bytes()[5], filling) << a.mAddress;
    EXPECT_TRUE(bed.mIPv6->isOnLink(in, ForgedPrefix(filling - 1, 7)));
    EXPECT_FALSE(bed.mIPv6->isOnLink(in, ForgedPrefix(filling, 0)));
    EXPECT_FALSE(bed.mIPv6->isOnLink(in, ForgedPrefix(999, 7)));
    EXPECT_EQ(bed.mIPv6->getRouters(in).size(), 1000u);
    ASSERT_EQ(bed.mIPv6->getManualAddresses(in).size(), 1u);
    EXPECT_EQ(bed.mIPv6->getManualAddresses(in)[0].mAddress, manual);
    EXPECT_EQ(bed.mIPv6->getDHCPAddresses(in).size(), 1u);
    EXPECT_TRUE(bed.mIPv6->isOnLink(in, IP6("2001:db8:ffff::99")));
    bed.mIPv6->addManualAddress(in, IP6("2001:db8:fffd::1"), 64);
    EXPECT_EQ(bed.mIPv6->getManualAddresses(in).size(), 2u);
    EXPECT_TRUE(bed.mIPv6->isOnLink(in, IP6("2001:db8:fffd::99")));
  });
  EXPECT_EQ(LinesWith(log, kBoundReached + "stateless addresses on this port; new prefixes are ignored until entries expire."), 1u);
  EXPECT_EQ(LinesWith(log, kBoundReached + "on-link prefixes on this port; new prefixes are ignored until entries expire."), 1u);
}

// Taught entries that have expired make room for new prefixes.
TEST(RouterDiscovery, ExpiredPrefixesMakeRoomAtTheBound) {
  LogCapture log(Logging::WARNING);
  NDLayerBed bed;
  const int filling = int(IPv6Protocol::MaxAutoconfiguredEntries / 8);
  const auto filled = std::chrono::steady_clock::now();
  for (int r = 0; r < filling; ++r) AdvertiseForged(bed, r, 2);
  AdvertiseForged(bed, 999, 7200, 1);
  // Refused, unless the machine held the test up until the first entries had expired.
  if (std::chrono::steady_clock::now() - filled < 1500ms) {
    bed.run([&](Internal in) { EXPECT_FALSE(bed.mIPv6->isOnLink(in, ForgedPrefix(999, 0))); });
    EXPECT_EQ(LinesWith(log, kBoundReached), 2u);
  }
  // Lifetimes are whole seconds: four on, the first entries are gone.
  std::this_thread::sleep_for(4s);
  AdvertiseForged(bed, 999, 7200, 1);
  bed.run([&](Internal in) {
    const auto stateless = bed.mIPv6->getStatelessAddresses(in);
    ASSERT_EQ(stateless.size(), 1u);
    EXPECT_EQ(stateless[0].mAddress, IPv6InterfaceId::FromMAC(kHostMAC).withPrefix(ForgedPrefix(999, 0)));
    EXPECT_TRUE(bed.mIPv6->isOnLink(in, ForgedPrefix(999, 0)));
    EXPECT_FALSE(bed.mIPv6->isOnLink(in, ForgedPrefix(0, 0)));
  });
  EXPECT_LE(LinesWith(log, kBoundReached), 2u);
}

// Lifetime 0 takes the router off the list and leaves its entry; invalid advertisements
// change nothing; one without the router's link-layer address makes the layer solicit it.
TEST(RouterDiscovery, LifetimeZeroInvalidAndAddresslessAdvertisements) {
  LogCapture log(Logging::WARNING);
  NDLayerBed bed(1000ms);
  bed.receiveND(Advertisement(1800, WithRouterMAC()), kRouterMAC);
  bed.receiveND(Advertisement(0, PrefixOption(IP6("2001:db8:5::"), 64, 0xc0, 600, 600)), kRouterMAC);
  EXPECT_TRUE(log.containsSubstring("Router advertised lifetime is 0. Removing router from list. RouterIP=" +
                                    kRouter.toString()));
  bed.run([&](Internal in) {
    EXPECT_TRUE(bed.mIPv6->getRouters(in).empty());
    EXPECT_EQ(bed.mIPv6->getNeighborCache(in).find(kRouter)->mRemoteMAC, kRouterMAC);
    EXPECT_TRUE(bed.mIPv6->getStatelessAddresses(in).empty());
  });

  IPv6Protocol::GetReceivedMessageLog().reset();
  RouterAdvertisementDecoder::GetRejectionLog().reset();
  log.clear();
  bed.receiveND(Advertisement(1800, WithRouterMAC(), IP6("2001:db8::1")));
  EXPECT_TRUE(log.containsSubstring("): Received invalid router advertisement."));
  EXPECT_TRUE(log.containsSubstring("source IP is not link-local address"));
  bed.run([&](Internal in) { EXPECT_TRUE(bed.mIPv6->getRouters(in).empty()); });

  bed.clearSent();
  const IPv6Address silent = IP6("fe80::2");
  bed.receiveND(Advertisement(1800, {}, silent));
  const auto solicitations = SentOfType(bed, 135);
  ASSERT_EQ(solicitations.size(), 1u);
  EXPECT_EQ(solicitations[0].target(), silent);
  bed.run([&](Internal in) {
    EXPECT_EQ(bed.mIPv6->getRouters(in), std::vector<IPv6Address>{silent});
    EXPECT_EQ(bed.mIPv6->getNeighborState(in, silent), Incomplete);
  });
}

// The dispatcher: bad checksums are dropped silently, Destination Unreachable and Redirect
// are ignored without a line, unknown types are WARNING lines (capped), the rest are logged.
TEST(ICMPv6Dispatch, TypesAndChecksums) {
  LogCapture log(Logging::INFO);
  NDLayerBed bed;
  IPv6Protocol::GetReceivedMessageLog().reset();
  log.clear();
  bed.receiveND(NDMessage(1, Bytes(8, 0), kNeighborLL, kLinkLocal));
  bed.receiveND(NDMessage(137, Bytes(36, 0), kNeighborLL, kLinkLocal));
  bed.receiveND(NDMessage(134, RouterAdvertisementBody(1800), kRouter, kAllNodes, 255, 0, false));
  EXPECT_TRUE(log.texts().empty());
  bed.run([&](Internal in) { EXPECT_TRUE(bed.mIPv6->getRouters(in).empty()); });

  bed.receiveND(NDMessage(200, Bytes(4, 0), kNeighborLL, kLinkLocal));
  bed.receiveND(NDMessage(133, Bytes(4, 0), kNeighborLL, kAllRouters));
  EXPECT_TRUE(log.containsSubstring("): Unsupported ICMP message type: 200"));
  EXPECT_TRUE(log.containsSubstring("): Received RouterSolicitation from " + kNeighborLL.toString()));

  log.clear();
  for (int i = 0; i < 100; ++i) bed.receiveND(NDMessage(std::uint8_t(2 + i % 100), Bytes(4, 0), kNeighborLL, kLinkLocal));
  EXPECT_GE(log.texts().size(), 1u);
  EXPECT_LE(log.texts().size(), 2 * LogLimiter::kBurst);
}
