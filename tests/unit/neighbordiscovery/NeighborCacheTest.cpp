#include "NDMessages.h"

#include <Calverin/Stack/NeighborCache.h>
#include <Calverin/Stack/NeighborSolicitationDecoder.h>
#include <Calverin/Stack/RouterAdvertisementDecoder.h>

#include <LogCapture.h>
#include <gtest/gtest.h>

#include <set>
#include <sstream>

using namespace Calverin;
using namespace Calverin::Stack;
using namespace Calverin::Testing;
using namespace std::chrono_literals;

namespace {

const MACAddress kMAC1({0x02, 0, 0, 0, 0, 0x01});
const MACAddress kMAC2({0x02, 0, 0, 0, 0, 0x02});
const IPv6Address kNeighbor = IP6("2001:db8::7");
const IPv6Address kRouter = IP6("fe80::1");
const IPv6Address kLocal = IP6("2001:db8::1");

NDPacket Solicitation(const IPv6Address& source, const Bytes& options) {
  return NDMessage(135, NeighborBody(0, kLocal, options), source, kLocal);
}

NDPacket Advertisement(const IPv6Address& source, const Bytes& options) {
  return NDMessage(134, RouterAdvertisementBody(1800, options), source, IP6("ff02::1"));
}

void Learn(NeighborCache& cache, const NDPacket& p) {
  cache.update_from_neighbor_solicitation(p.view<NeighborSolicitationDecoder>());
}

void LearnRouter(NeighborCache& cache, const NDPacket& p) {
  cache.update_from_router_advertisement(p.view<RouterAdvertisementDecoder>());
}

std::string Print(NeighborCacheEntryState state) {
  std::ostringstream s;
  s << state;
  return s.str();
}

}  // namespace

TEST(NeighborCacheEntry, StatesPrintByName) {
  EXPECT_EQ(Print(Unfound), "Unfound");
  EXPECT_EQ(Print(Incomplete), "Incomplete");
  EXPECT_EQ(Print(Reachable), "Reachable");
  EXPECT_EQ(Print(Stale), "Stale");
  EXPECT_EQ(Print(Delay), "Delay");
  EXPECT_EQ(Print(Probe), "Probe");
  EXPECT_EQ(Print(static_cast<NeighborCacheEntryState>(9)), "(Invalid NeighborCacheEntryState: 9)");
}

// Reachability lasts until its time inclusive and runs out on the first read after it,
// logged once; a reachable time of 0 is stale at once.
TEST(NeighborCacheEntry, ReachabilityRunsOutOnTheFirstReadAfterItsTime) {
  LogCapture log(Logging::INFO);
  NeighborCacheEntry entry(kNeighbor, kMAC1);
  EXPECT_EQ(entry.getState(), Stale);
  entry.setReacheableImpl(30000ms);
  const auto until = entry.mReachableUntil;
  EXPECT_EQ(entry.getState(until), Reachable);
  EXPECT_EQ(entry.getState(until + 1ns), Stale);
  EXPECT_EQ(entry.getState(until + 2ns), Stale);
  const std::string expired = "Neighbor cache entry is expired: " + kNeighbor.toString() + " (MAC: 02:00:00:00:00:01)";
  EXPECT_EQ(log.texts(), std::vector<std::string>{expired});

  entry.setReacheable(0ms);
  EXPECT_FALSE(entry.isReachable());
  EXPECT_EQ(entry.mState, Stale);
}

// A confirmation without a link-layer address has nothing to confirm while Incomplete.
TEST(NeighborCacheEntry, ConfirmationWithoutAddressIsRefusedWhileIncomplete) {
  LogCapture log(Logging::WARNING);
  NeighborCacheEntry entry(kNeighbor);
  entry.setReacheable(1000ms);
  EXPECT_TRUE(entry.isIncomplete());
  EXPECT_TRUE(log.contains("Received reachability confirmation during INCOMPLETE state without a target link-layer "
                           "address option."));
  // Probed before any address was learnt: still nothing to confirm.
  entry.setProbeState();
  log.clear();
  entry.setReacheable(1000ms);
  EXPECT_EQ(entry.getState(), Probe);
  EXPECT_EQ(log.texts().size(), 1u);

  entry.setReacheable(1000ms, kMAC2);
  EXPECT_TRUE(entry.isReachable());
  EXPECT_EQ(entry.mRemoteMAC, kMAC2);
  entry.updateLinkLayerAddress(kMAC2);
  EXPECT_TRUE(entry.isReachable());
  entry.updateLinkLayerAddress(kMAC1);
  EXPECT_EQ(entry.getState(), Stale);
  EXPECT_EQ(entry.mRemoteMAC, kMAC1);
  // With a known address a probed entry is confirmed without one.
  entry.setProbeState();
  entry.setReacheable(1000ms);
  EXPECT_TRUE(entry.isReachable());
  EXPECT_EQ(entry.mRemoteMAC, kMAC1);
}

// What a neighbour solicitation teaches, by its source and its options.
TEST(NeighborCache, SolicitationsTeachTheSolicitor) {
  struct Case {
    const char* name;
    IPv6Address source;
    Bytes options;
    bool known;  // an entry exists, Reachable with kMAC1
    NeighborCacheEntryState state;
    MACAddress mac;
  } cases[] = {
      {"new neighbour", kNeighbor, LinkLayerOption(1, kMAC1), false, Stale, kMAC1},
      {"no option", kNeighbor, {}, false, Unfound, MACAddress()},
      {"target option only", kNeighbor, LinkLayerOption(2, kMAC1), false, Unfound, MACAddress()},
      {"after an unknown option", kNeighbor, [] {
         Bytes o = {14, 1, 0, 0, 0, 0, 0, 0};
         const Bytes l = LinkLayerOption(1, kMAC2);
         o.insert(o.end(), l.begin(), l.end());
         return o;
       }(), false, Stale, kMAC2},
      {"behind a type-0 option", kNeighbor, [] {
         Bytes o = {0, 1, 0, 0, 0, 0, 0, 0};
         const Bytes l = LinkLayerOption(1, kMAC2);
         o.insert(o.end(), l.begin(), l.end());
         return o;
       }(), false, Unfound, MACAddress()},
      {"option cut short", kNeighbor, Bytes{1, 1, 2, 0, 0}, false, Unfound, MACAddress()},
      {"zero MAC", kNeighbor, LinkLayerOption(1, MACAddress()), false, Incomplete, MACAddress()},
      {"from the unspecified address", IPv6Address(), LinkLayerOption(1, kMAC1), false, Unfound, MACAddress()},
      {"known, same MAC", kNeighbor, LinkLayerOption(1, kMAC1), true, Reachable, kMAC1},
      {"known, new MAC", kNeighbor, LinkLayerOption(1, kMAC2), true, Stale, kMAC2},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    NeighborCache cache;
    if (c.known) cache.createIncomplete(kNeighbor).setReacheable(30000ms, kMAC1);
    Learn(cache, Solicitation(c.source, c.options));
    NeighborCacheEntry* entry = cache.find(c.source);
    if (c.state == Unfound) {
      EXPECT_EQ(entry, nullptr);
      EXPECT_EQ(cache.size(), 0u);
      continue;
    }
    ASSERT_NE(entry, nullptr);
    EXPECT_EQ(entry->getState(), c.state);
    EXPECT_EQ(entry->mRemoteMAC, c.mac);
    EXPECT_FALSE(entry->mIsRouter);
  }
}

// Advertisements mark their source as router, with or without its link-layer address, and
// getRouters lists the routers in ascending order.
TEST(NeighborCache, AdvertisementsMarkRouters) {
  NeighborCache cache;
  EXPECT_TRUE(cache.getRouters().empty());
  LearnRouter(cache, Advertisement(IP6("fe80::9"), LinkLayerOption(1, kMAC1)));
  LearnRouter(cache, Advertisement(kRouter, {}));
  Learn(cache, Solicitation(IP6("fe80::5"), LinkLayerOption(1, kMAC2)));
  EXPECT_EQ(cache.getRouters(), (std::vector<IPv6Address>{kRouter, IP6("fe80::9")}));
  EXPECT_EQ(cache.find(IP6("fe80::9"))->getState(), Stale);
  EXPECT_EQ(cache.find(kRouter)->getState(), Incomplete);

  // A known neighbour becomes a router; without an option its state and MAC stay.
  cache.find(IP6("fe80::5"))->setReacheable(30000ms, kMAC2);
  LearnRouter(cache, Advertisement(IP6("fe80::5"), {}));
  EXPECT_TRUE(cache.find(IP6("fe80::5"))->isReachable());
  EXPECT_EQ(cache.getRouters().size(), 3u);
  LearnRouter(cache, Advertisement(IP6("fe80::5"), LinkLayerOption(1, kMAC1)));
  EXPECT_EQ(cache.find(IP6("fe80::5"))->getState(), Stale);
  EXPECT_EQ(cache.find(IP6("fe80::5"))->mRemoteMAC, kMAC1);
}

TEST(NeighborCache, CreateIncompleteTwiceThrows) {
  LogCapture log(Logging::WARNING);
  NeighborCache cache;
  cache.createIncomplete(kNeighbor).setReacheable(30000ms, kMAC1);
  try {
    cache.createIncomplete(kNeighbor);
    FAIL() << "no exception";
  } catch (const NeighborCache::EntryAlreadyExists& e) {
    EXPECT_STREQ(e.what(), "EntryAlreadyExists");
    EXPECT_EQ(e.getArgString(), kNeighbor.toString());
  }
  EXPECT_TRUE(cache.find(kNeighbor)->isReachable());
  ASSERT_EQ(log.texts().size(), 1u);
  EXPECT_EQ(log.texts()[0].rfind("NeighborCache:", 0), 0u);
  EXPECT_NE(log.texts()[0].find(": throw EntryAlreadyExists(" + kNeighbor.toString() + ")"), std::string::npos);
  cache.remove(kNeighbor);
  cache.remove(kNeighbor);
  EXPECT_FALSE(cache.has(kNeighbor));
}

// Solicitations from ever new sources keep the cache at its cap: the longest idle
// neighbours go first, routers and addresses being resolved stay, and a neighbour in use
// survives.
TEST(NeighborCache, SpoofedSolicitorsLeaveTheCacheAtItsCap) {
  const IPv6Address resolving = IP6("2001:db8::aaaa");
  NeighborCache cache([&](const IPv6Address& a) { return a == resolving; });
  LearnRouter(cache, Advertisement(kRouter, LinkLayerOption(1, kMAC1)));
  cache.createIncomplete(resolving);
  Learn(cache, Solicitation(kNeighbor, LinkLayerOption(1, kMAC2)));
  auto spoofed = [](unsigned i) {
    IPv6Address::Bytes b = IP6("2001:db8:5::").bytes();
    b[13] = std::uint8_t(i >> 16);
    b[14] = std::uint8_t(i >> 8);
    b[15] = std::uint8_t(i);
    return IPv6Address(b);
  };
  for (unsigned i = 0; i < 10000; ++i) {
    Learn(cache, Solicitation(spoofed(i), LinkLayerOption(1, kMAC2)));
    if (i % 100 == 0) {
      ASSERT_NE(cache.find(kNeighbor), nullptr) << i;
    }
  }
  // The entry being resolved is not counted.
  EXPECT_EQ(cache.size(), NeighborCache::MaxEntries + 1);
  EXPECT_TRUE(cache.has(kRouter));
  EXPECT_TRUE(cache.has(resolving));
  EXPECT_TRUE(cache.has(kNeighbor));
  EXPECT_TRUE(cache.has(spoofed(9999)));
  EXPECT_FALSE(cache.has(spoofed(0)));

  // Full of routers: a new solicitor is not learnt, a resolution still gets its entry.
  NeighborCache pinned;
  for (unsigned i = 0; i < NeighborCache::MaxEntries; ++i)
    LearnRouter(pinned, Advertisement(spoofed(i), LinkLayerOption(1, kMAC1)));
  Learn(pinned, Solicitation(kNeighbor, LinkLayerOption(1, kMAC2)));
  EXPECT_FALSE(pinned.has(kNeighbor));
  pinned.createIncomplete(kNeighbor);
  EXPECT_EQ(pinned.size(), NeighborCache::MaxEntries + 1);
}

// Resolutions of ever new next hops push out no neighbour already known, whatever their
// number; once one succeeds the known neighbours are brought back to the cap, the longest
// idle going first.
TEST(NeighborCache, ResolutionsPushOutNoKnownNeighbour) {
  std::set<IPv6Address> resolving;
  NeighborCache cache([&](const IPv6Address& a) { return resolving.count(a) != 0; });
  auto address = [](unsigned i, std::uint8_t block) {
    IPv6Address::Bytes b = IP6("2001:db8::").bytes();
    b[5] = block;
    b[14] = std::uint8_t(i >> 8);
    b[15] = std::uint8_t(i);
    return IPv6Address(b);
  };
  for (unsigned i = 0; i < NeighborCache::MaxEntries; ++i) Learn(cache, Solicitation(address(i, 1), LinkLayerOption(1, kMAC1)));
  for (unsigned i = 0; i < 3000; ++i) {
    resolving.insert(address(i, 2));
    cache.createIncomplete(address(i, 2));
  }
  EXPECT_EQ(cache.size(), NeighborCache::MaxEntries + 3000);
  for (unsigned i = 0; i < NeighborCache::MaxEntries; ++i) ASSERT_TRUE(cache.has(address(i, 1))) << i;
  // The first resolution succeeds, the others fail (their entries go).
  cache.find(address(0, 2))->setReacheable(30000ms, kMAC2);
  resolving.erase(address(0, 2));
  cache.resolved();
  for (unsigned i = 1; i < 3000; ++i) {
    resolving.erase(address(i, 2));
    cache.remove(address(i, 2));
  }
  EXPECT_EQ(cache.size(), NeighborCache::MaxEntries);
  EXPECT_TRUE(cache.has(address(0, 2)));
  EXPECT_FALSE(cache.has(address(0, 1)));
  EXPECT_TRUE(cache.has(address(1, 1)));
}
