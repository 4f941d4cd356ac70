/*
 * Covers the receive engine's building blocks one at a time. RxPacketGroup keeps running totals as
 * packets are added. RxBatch sorts packets by unicast or multicast side, by interface and by the
 * low hash bits, and reset clears what a pass filled. A started RecordingInterface supplies real
 * Rx queues and contexts, used to check how trunk interfaces spread over queues and when a context
 * counts as active. RxSnapshot's statistics line is checked against hand-worked numbers.
 */
#include <Calverin/Engine/RxBatch.h>
#include <Calverin/Engine/RxContext.h>
#include <Calverin/Engine/RxLock.h>
#include <Calverin/Engine/RxQueue.h>
#include <Calverin/Engine/RxSnapshot.h>

#include "RecordingInterface.h"

#include <gtest/gtest.h>

namespace Calverin {
namespace {

using namespace Testing;

// Builds a received packet with only the length, flags and hash set; a hash of 0 means none.
RxPacket Entry(uint32_t length, uint16_t flags, uint32_t hash = 0) {
  RxPacket p;
  p.mLength = length;
  p.mPacketInfo.mFlags = flags;
  p.mPacketInfo.mHash = hash;
  return p;
}

TEST(RxPacketGroupTest, CountsBytesLengthsAndFlags) {
  RxPacketGroup g;
  g.add(Entry(100, PacketInfo::UDP));
  EXPECT_EQ(100u, g.getMinLength());
  EXPECT_EQ(100u, g.getMaxLength());
  g.add(Entry(60, PacketInfo::IPv4));
  g.add(Entry(1500, 0));
  EXPECT_EQ(3u, g.size());
  EXPECT_EQ(1660u, g.getBytes());
  EXPECT_EQ(60u, g.getMinLength());
  EXPECT_EQ(1500u, g.getMaxLength());
  // The flags are ORed together: 0x10 | 0x04 | 0 = 0x14.
  EXPECT_EQ(0x14u, g.getFlags());
  g.reset();
  EXPECT_TRUE(g.empty());
  // Reset puts the minimum back at the largest value, so the next add sets it.
  EXPECT_EQ(0xFFFFFFFFu, g.getMinLength());
}

TEST(RxBatchTest, SortsBySideInterfaceAndHash) {
  RxBatch batch(3);
  // Both hashes have low seven bits equal to 1 (0x81 & 0x7F = 1), so they share group 1 on
  // interface 2.
  batch.add_packet(2, Entry(64, PacketInfo::IPv4 | PacketInfo::UDP, 0x1234'0081));
  batch.add_packet(2, Entry(64, PacketInfo::IPv4 | PacketInfo::UDP, 0x0000'0001));
  // A packet with hash 0 goes to the unhashed list instead of a group.
  batch.add_packet(2, Entry(42, 0));  // ARP: no hash
  // The Multicast flag sends the packet to the multicast side, group 5 of interface 0.
  batch.add_packet(0, Entry(64, PacketInfo::Multicast | PacketInfo::UDP, 0x05));
  auto& unicast = batch.mUnicast;
  EXPECT_EQ((std::vector<uint32_t>{2}), unicast.mActiveIndices);
  EXPECT_EQ((std::vector<uint16_t>{1}), unicast.mBatches[2].mTable.mUsed);
  EXPECT_EQ(2u, unicast.mBatches[2].mTable.mGroups[1].size());
  EXPECT_EQ(1u, unicast.mBatches[2].mUnhashed.size());
  EXPECT_EQ((std::vector<uint32_t>{0}), batch.mMulticast.mActiveIndices);
  EXPECT_EQ(1u, batch.mMulticast.mBatches[0].mTable.mGroups[5].size());
  batch.reset();
  EXPECT_TRUE(unicast.mActiveIndices.empty());
  EXPECT_TRUE(unicast.mBatches[2].mTable.mGroups[1].empty());
  EXPECT_TRUE(unicast.mBatches[2].mUnhashed.empty());
  EXPECT_TRUE(batch.mMulticast.mBatches[0].mTable.mGroups[5].empty());
}

// Started in the constructor and finalized in the destructor, so a test gets a running interface
// and leaves none behind.
struct StartedRecording : RecordingInterface {
  StartedRecording(const InterfaceDescriptor& d, const PortLocalCPUConfig& c) : RecordingInterface(d, c) {
    start(std::chrono::system_clock::now());
  }
  ~StartedRecording() override { finalize(); }
};

TEST(RxQueueTest, TrunkInterfacesSpreadOverQueues) {
  InterfaceDescriptor d;
  d.name = "enp1s0f1";
  d.type = Trunk;
  d.configs.resize(5);
  PortLocalCPUConfig c;
  c.txcores = {-1};
  c.rxcores = {-1, -1};
  StartedRecording nic(d, c);
  for (uint32_t n = 0; n < 5; ++n) {
    // Context n lives on queue n % 2 and not on the other queue.
    EXPECT_NE(nullptr, nic.getRxQueue(n % 2).findRxContext(n)) << n;
    EXPECT_EQ(nullptr, nic.getRxQueue((n + 1) % 2).findRxContext(n)) << n;
  }
  EXPECT_EQ(2u, nic.getRxContexts(0).size() + nic.getRxContexts(1).size());
}

TEST(RxContextTest, ActiveWhileItHasUsersOrSinks) {
  StartedRecording nic(NonTrunkDescriptor("enp6s0f0"), OneCoreEach("enp6s0f0"));
  RxQueue& queue = nic.getRxQueue(0);
  RxContext& context = queue.getRxContext(0);
  struct Sink : RxGroupSink {
    // Does nothing; only its registration matters.
    void process_group(RxLock&, int, const RxPacketGroup&, bool, std::chrono::system_clock::time_point) override {}
  } sink;
  RxLock lock(queue);
  context.addUser(lock);
  context.addUser(lock);
  EXPECT_TRUE(queue.hasActiveContexts());
  // Users are counted, so one of two removals leaves the context active.
  context.removeUser(lock);
  EXPECT_TRUE(queue.hasActiveContexts());
  context.addGroupSink(lock, sink);
  // With no users left, the sink alone keeps the context active.
  context.removeUser(lock);
  EXPECT_TRUE(queue.hasActiveContexts());
  context.removeGroupSink(lock, sink);
  EXPECT_FALSE(queue.hasActiveContexts());
}

TEST(RxSnapshotTest, StatisticsLineAndIntervalReset) {
  RxSnapshot s;
  s.mFrames = 1000;
  s.mWireBytes = 88000;
  s.mReceiveCalls = 3;
  s.mLargestBatch = 128;
  s.mYields = 4;
  s.mRejectedFrames = 2;
  s.mNICMissed = 5;
  s.mReceiveCycles = 2000;
  s.mDeliveryCycles = 3000;
  s.mPassCycles = 9000;
  // Worked values: 88000 * 8 = 704000 bits shows as 0.704M, and the batch average is 1000 / 3.
  // DPDK shows the receive cycles and Code shows pass minus receive (9000 - 2000), with
  // Code.Filtering the delivery cycles, all in thousands. RxGhz is 9000 / 1e9, and NIC.Rx.Drops
  // shows mNICMissed.
  EXPECT_EQ(
      "===== Rx stats for nontrunk-2[0]: Rx.Bandwidth=0.704M Rx.Packets=1000 Rx.RejectedPackets=2 "
      "Rx.Yields=4 Rx.Batch.Avg=333.3 Rx.Batch.Max=128 NIC.Rx.Packets=0 NIC.Rx.Errors=0 "
      "NIC.Rx.Drops=5 RxCycles[DPDK=2,Code=7,Code.Filtering=3,Total=9] RxGhz=9e-06",
      s.format_stats("nontrunk-2", 0));
  s.mSegmentFailuresTotal = 9;
  // The interval counters go back to zero, while the rejected frames and the segment failure total
  // carry over.
  s.clear_interval();
  EXPECT_EQ(0u, s.mFrames);
  EXPECT_EQ(2u, s.mRejectedFrames);
  EXPECT_EQ(9u, s.mSegmentFailuresTotal);
}

}  // namespace
}  // namespace Calverin
