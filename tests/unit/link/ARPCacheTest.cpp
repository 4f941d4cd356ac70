/*
 * Tests the ARP cache's entry lifecycle. An insert makes a Valid entry due 120 seconds later, and
 * cleanup turns overdue entries Expired. A lookup on an expired entry still answers and marks it
 * ExpiredButUsed. Later cleanups drop unused expired entries and return used ones as addresses to
 * refresh, until a new insert makes them Valid again. Entries keep their first-insertion order,
 * and printStats logs one TRACE line per entry.
 */
#include <Calverin/Stack/ARPCache.h>

#include <LogCapture.h>
#include <gtest/gtest.h>

using namespace Calverin;
using namespace Calverin::Stack;
using std::chrono::seconds;

namespace {

const IPv4Address kA(198, 18, 0, 1), kB(198, 18, 0, 2), kC(198, 18, 0, 3);
const MACAddress kMacA({2, 0, 0, 0, 0, 1}), kMacB({2, 0, 0, 0, 0, 2}), kMacC({2, 0, 0, 0, 0, 3});
// A fixed instant rather than the real clock, so every expiry in these tests is an exact number of
// seconds from it.
const ARPCache::Clock::time_point kT0 = ARPCache::Clock::time_point() + std::chrono::hours(1);

// Returns the addresses cleanup listed for refreshing; an empty result means no entry needs a new
// request.
std::vector<IPv4Address> Cleanup(ARPCache& cache, ARPCache::Clock::time_point now) {
  std::vector<IPv4Address> refresh;
  cache.cleanup(now, refresh);
  return refresh;
}

// Scans getEntries in order and returns nullptr when the address is absent, which is how the tests
// see a removal. Each pointer is read at once, before the cache changes again.
const ARPCacheEntry* Find(const ARPCache& cache, const IPv4Address& ip) {
  for (const auto& e : cache.getEntries())
    if (e.ip == ip) return &e;
  return nullptr;
}

}  // namespace

TEST(ARPCache, EntryLifeWithAndWithoutUse) {
  ARPCache cache;
  EXPECT_TRUE(Cleanup(cache, kT0).empty());
  cache.insert(kA, kMacA, kT0);
  cache.insert(kB, kMacB, kT0);
  ASSERT_EQ(cache.size(), 2u);
  // The lifetime is 120 seconds: inserted at kT0, due at kT0 + 120 s.
  EXPECT_EQ(Find(cache, kA)->expiry, kT0 + seconds(120));

  // Due only once the expiry lies before now.
  EXPECT_TRUE(Cleanup(cache, kT0 + seconds(120)).empty());
  EXPECT_EQ(Find(cache, kA)->state, ARPCacheEntry::Valid);

  // One second past the expiry both entries turn Expired, but nothing is listed for refresh
  // because neither has been looked up yet.
  EXPECT_TRUE(Cleanup(cache, kT0 + seconds(121)).empty());
  EXPECT_EQ(Find(cache, kA)->state, ARPCacheEntry::Expired);
  EXPECT_EQ(Find(cache, kB)->state, ARPCacheEntry::Expired);

  // An expired entry still answers, and is marked used.
  EXPECT_EQ(cache.lookup(kA).value(), kMacA);
  EXPECT_EQ(Find(cache, kA)->state, ARPCacheEntry::ExpiredButUsed);
  EXPECT_EQ(cache.lookup(kA).value(), kMacA);
  EXPECT_EQ(Find(cache, kA)->state, ARPCacheEntry::ExpiredButUsed);

  // The unused one goes; the used one is listed at every cleanup until refreshed.
  EXPECT_EQ(Cleanup(cache, kT0 + seconds(141)), std::vector<IPv4Address>{kA});
  EXPECT_EQ(Find(cache, kB), nullptr);
  EXPECT_EQ(Cleanup(cache, kT0 + seconds(161)), std::vector<IPv4Address>{kA});

  // Relearning at kT0 + 170 s replaces the MAC and restarts the lifetime, so the expiry becomes
  // 170 + 120 = 290 s and the cleanup at 181 s has nothing to refresh.
  cache.insert(kA, kMacC, kT0 + seconds(170));
  EXPECT_EQ(Find(cache, kA)->state, ARPCacheEntry::Valid);
  EXPECT_EQ(Find(cache, kA)->mac, kMacC);
  EXPECT_EQ(Find(cache, kA)->expiry, kT0 + seconds(290));
  EXPECT_TRUE(Cleanup(cache, kT0 + seconds(181)).empty());
}

TEST(ARPCache, OrderIsFirstInsertionAndSurvivesRelearningAndRemoval) {
  ARPCache cache;
  cache.insert(kA, kMacA, kT0);
  cache.insert(kB, kMacB, kT0);
  cache.insert(kC, kMacC, kT0);
  // By kT0 + 200 s all three entries, due at 120 s, are Expired; the lookup below then marks kA
  // used before it is relearned with another MAC.
  Cleanup(cache, kT0 + seconds(200));
  cache.lookup(kA);
  cache.insert(kA, kMacB, kT0 + seconds(200));  // relearned in place
  ASSERT_EQ(cache.size(), 3u);
  EXPECT_EQ(cache.getEntries()[0].ip, kA);
  EXPECT_EQ(cache.getEntries()[0].state, ARPCacheEntry::Valid);

  cache.remove(kB);
  // Removing an address that is not cached leaves the size unchanged, as the assertion below
  // checks.
  cache.remove(IPv4Address(10, 0, 0, 1));
  ASSERT_EQ(cache.size(), 2u);
  EXPECT_EQ(cache.getEntries()[0].ip, kA);
  EXPECT_EQ(cache.getEntries()[1].ip, kC);
  EXPECT_FALSE(cache.lookup(kB));
  // kC expired at the cleanup above and was never looked up; this lookup both answers and marks
  // it.
  EXPECT_EQ(cache.lookup(kC).value(), kMacC);
  EXPECT_EQ(Find(cache, kC)->state, ARPCacheEntry::ExpiredButUsed);
}

TEST(ARPCache, PrintStatsLogsOneTraceLinePerEntry) {
  ARPCache cache;
  {
    Testing::LogCapture log(Logging::TRACE);
    cache.printStats();
    EXPECT_TRUE(log.lines().empty());
  }
  // The real clock is used because printStats takes no time argument. kA, inserted now, shows 119
  // rather than 120 because a moment passes before printing. kB, inserted 200 s ago, shows 120 -
  // 200 = -80.
  const auto now = ARPCache::Clock::now();
  cache.insert(kA, kMacA, now);
  cache.insert(kB, kMacB, now - seconds(200));
  {
    // With the capture at INFO, the TRACE-level entry lines are not captured, so nothing appears
    // even though entries exist.
    Testing::LogCapture log(Logging::INFO);
    cache.printStats();
    EXPECT_TRUE(log.lines().empty());
  }
  Testing::LogCapture log(Logging::TRACE);
  cache.printStats();
  const auto lines = log.lines();
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines[0].first, Logging::TRACE);
  EXPECT_NE(lines[0].second.find(" ARP Entry: RemoteIP=198.18.0.1 RemoteMAC=02:00:00:00:00:01 expires_after=119 seconds"),
            std::string::npos)
      << lines[0].second;
  EXPECT_NE(lines[1].second.find("expires_after=-80 seconds"), std::string::npos) << lines[1].second;
  EXPECT_EQ(lines[0].second.rfind("0x", 0), 0u) << lines[0].second;
}
