/*
 * Tests the process-wide local port table: the ports 49152 to 65535 shuffled by a seeded generator
 * and handed out in turn by nextLocalPort. kLocalPortCount draws return every port once and then
 * repeat the first. The order depends only on the seed, and concurrent callers never receive the
 * same entry within a cycle.
 */
#include <Calverin/LocalPortTable.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <set>
#include <thread>
#include <vector>

using namespace Calverin;

TEST(LocalPortTable, CyclesThroughTheWholeRange) {
  std::set<std::uint16_t> seen;
  // The first draw may fall anywhere in the cycle, because tests share the table. The test relies
  // only on kLocalPortCount further draws coming back to it.
  const std::uint16_t first = nextLocalPort();
  seen.insert(first);
  for (std::size_t i = 1; i < kLocalPortCount; ++i) {
    const std::uint16_t port = nextLocalPort();
    ASSERT_GE(port, 49152);
    seen.insert(port);
  }
  EXPECT_EQ(seen.size(), kLocalPortCount);
  EXPECT_EQ(nextLocalPort(), first);
}

TEST(LocalPortTable, OrderDependsOnlyOnTheSeed) {
  const auto a = shuffledLocalPorts(12345);
  EXPECT_EQ(a, shuffledLocalPorts(12345));
  EXPECT_NE(a, shuffledLocalPorts(12346));
  EXPECT_EQ(std::set<std::uint16_t>(a.begin(), a.end()).size(), kLocalPortCount);
  EXPECT_EQ(*std::min_element(a.begin(), a.end()), 49152);
  EXPECT_EQ(*std::max_element(a.begin(), a.end()), 65535);
  // A zero seed would stall the generator; it runs as seed 1, and 2^31-1 reduces to 0.
  EXPECT_EQ(shuffledLocalPorts(0), shuffledLocalPorts(1));
  EXPECT_EQ(shuffledLocalPorts(2147483647u), shuffledLocalPorts(1));
}

TEST(LocalPortTable, ShuffleActuallyMoves) {
  const auto ports = shuffledLocalPorts(1);
  std::size_t inPlace = 0;
  // Counts ports still at their unshuffled position, 49152 + i. Fewer than 100 of the 16384 may
  // stay put.
  for (std::size_t i = 0; i < ports.size(); ++i) inPlace += ports[i] == 49152 + i;
  EXPECT_LT(inPlace, 100u);
}

TEST(LocalPortTable, ConcurrentCallersGetDistinctEntries) {
  std::vector<std::vector<std::uint16_t>> drawn(4);
  std::vector<std::thread> threads;
  for (auto& mine : drawn) {
    threads.emplace_back([&mine] {
      // Four threads each drawing a quarter of kLocalPortCount use exactly one cycle. A distinct
      // total therefore means no entry went to two threads.
      for (std::size_t i = 0; i < kLocalPortCount / 4; ++i) mine.push_back(nextLocalPort());
    });
  }
  for (auto& t : threads) t.join();
  std::set<std::uint16_t> all;
  for (const auto& mine : drawn) all.insert(mine.begin(), mine.end());
  EXPECT_EQ(all.size(), kLocalPortCount);
}
