/*
 * Checks how PortSnapshotHelper turns snapshot sets into RPC counter lists: each list pairs
 * counter ids with values, always starting with four fixed entries and adding four more once
 * anything has been counted. Results and histories then pack into nested RecursiveAttribute lists.
 */
#include <Calverin/Controllers/PortSnapshotHelper.h>

#include <gtest/gtest.h>

#include <vector>

namespace Calverin {
namespace {

using Communication::Trigger::CounterId;

// Copies the ids and values of a counter pair into vectors so they compare with EXPECT_EQ.
std::vector<int> Ids(const Communication::Port::Counters& counters) {
  return std::vector<int>(counters.first.begin(), counters.first.end());
}
std::vector<long> Values(const Communication::Port::Counters& counters) {
  return std::vector<long>(counters.second.begin(), counters.second.end());
}

TEST(PortSnapshotHelperTest, EmptySetsListOnlyTheAlwaysPresentEntries) {
  BasicSnapshot empty;
  empty.mTimestamp = 5000;
  const auto counters = PortSnapshotHelper::convertSnapshotHelper(empty, 1000);
  // With nothing counted: zero packets, zero bytes, the set's timestamp 5000 and the interval 1000
  // passed in.
  EXPECT_EQ(Ids(counters), (std::vector<int>{100, 110, 120, 170}));
  EXPECT_EQ(Values(counters), (std::vector<long>{0, 0, 5000, 1000}));
}

TEST(PortSnapshotHelperTest, CountedSetsAddTimesAndSizesInFixedOrder) {
  BasicSnapshot set;
  set.mTimestamp = 5000;
  set.count(2, 64, 5100);
  set.count(1, 1514, 5200);
  const auto counters = PortSnapshotHelper::convertSnapshotHelper(set, 1000);
  EXPECT_EQ(Ids(counters), (std::vector<int>{100, 110, 120, 170, 130, 140, 150, 160}));
  // Three frames, 2 x 64 + 1514 = 1642 bytes; 5100 and 5200 come from the two count calls' times,
  // 64 and 1514 from their sizes.
  EXPECT_EQ(Values(counters), (std::vector<long>{3, 2 * 64 + 1514, 5000, 1000, 5100, 5200, 64, 1514}));
}

TEST(PortSnapshotHelperTest, RecordsPackAsListsOfTheirParts) {
  PortSnapshot snapshot;
  snapshot.mMulticast.count(1, 60, 7);
  // 10 is the interval and 99 the result's timestamp; the multicast set's own timestamp is left at
  // 0.
  const auto result = PortSnapshotHelper::convertPortResult(snapshot, 10, 99);
  const RPC::RecursiveAttribute packed = Communication::Port::Pack(result);
  // LIST[INT64 time, LIST[LIST[ids, values], LIST[ids, values]]]
  const auto& top = packed.elements<RPC::RecursiveAttribute>();
  ASSERT_EQ(top.size(), 2u);
  EXPECT_EQ(top[0].elements<long>(), std::vector<long>{99});
  const auto& halves = top[1].elements<RPC::RecursiveAttribute>();
  ASSERT_EQ(halves.size(), 2u);
  const auto& multicast = halves[1].elements<RPC::RecursiveAttribute>();
  ASSERT_EQ(multicast.size(), 2u);
  EXPECT_EQ(multicast[0].elements<int>(), (std::vector<int>{100, 110, 120, 170, 130, 140, 150, 160}));
  // One 60-byte frame at time 7: count 1, bytes 60, timestamp 0, interval 10, then 7, 7, 60, 60.
  EXPECT_EQ(multicast[1].elements<long>(), (std::vector<long>{1, 60, 0, 10, 7, 7, 60, 60}));

  PortHistory history{10, {snapshot, snapshot}, {snapshot, snapshot}};
  const auto converted = PortSnapshotHelper::convertPortHistory(history, 123);
  EXPECT_EQ(converted.mTimestamp, 123);
  ASSERT_EQ(converted.mIntervalSnapshots.size(), 2u);
  ASSERT_EQ(converted.mCumulativeSnapshots.size(), 2u);
  // Entry 3 of each list is the interval, here the history's 10.
  EXPECT_EQ(Values(converted.mCumulativeSnapshots[1].mUnicast)[3], 10);
}

}  // namespace
}  // namespace Calverin
