/*
 * Tests RxQueue_DPDK on a ring ethdev set up by hand. One ring is both its rx and tx, so mbufs the
 * test enqueues are exactly what the queue receives. The cases cover classification with and
 * without a NIC packet type, trunk tags that pick a traffic interface or get a frame rejected, and
 * the per-call burst limit with buffers returned to the pool. Each case builds a fresh fixture,
 * and a static counter keeps ring, pool and port names distinct.
 */
#include <Calverin/Engine/RxBatch.h>
#include <Calverin/Engine/RxQueue_DPDK.h>
#include <Calverin/Engine/RxSnapshot.h>

#include "DPDKTestSupport.h"
#include "../engine/TestFrames.h"

#include <gtest/gtest.h>

namespace Calverin {
namespace {

using namespace Testing;

// A ring port: what the test puts into the ring, the queue receives.
struct RxFixture {
  RxFixture(bool trunk, uint32_t interfaces, int32_t offset) : batch(interfaces) {
    StartDPDK();
    static int n = 0;
    const std::string id = std::to_string(++n);
    ring = MakeRing("rxq-ring-" + id, 512);
    // 1024 mbufs, with no per-core cache, no private area and an 8320-byte data room.
    pool = rte_pktmbuf_pool_create(("rxq-pool-" + id).c_str(), 1024, 0, 0, 8320, SOCKET_ID_ANY);
    uint16_t port = 0;
    EXPECT_EQ(0, rte_eth_dev_get_port_by_name(MakeRingPort("rxq" + id, {ring}, {ring}).c_str(), &port));
    // The port must be configured, given one rx queue fed from the pool and one tx queue, and
    // started before the queue is set up on it.
    rte_eth_conf conf{};
    EXPECT_EQ(0, rte_eth_dev_configure(port, 1, 1, &conf));
    EXPECT_EQ(0, rte_eth_rx_queue_setup(port, 0, 512, SOCKET_ID_ANY, nullptr, pool));
    EXPECT_EQ(0, rte_eth_tx_queue_setup(port, 0, 512, SOCKET_ID_ANY, nullptr));
    EXPECT_EQ(0, rte_eth_dev_start(port));
    queue.setup(port, 0, pool, trunk, interfaces, offset, false);
  }
  void put(const Bytes& frame, uint32_t packetType = 0) {
    // packetType is written into the mbuf as the NIC's classification would be.
    rte_mbuf* m = MbufOf(pool, frame, packetType);
    EXPECT_EQ(0, rte_ring_enqueue(ring, m));
  }
  void receive() {
    // The batch is reset first, so counts and groups reflect this call alone.
    batch.reset();
    queue.do_receive_batch(batch, snapshot, nullptr);
  }
  const RxPacketGroup& unicast(uint32_t interface) { return batch.mUnicast.mBatches[interface].mUnhashed; }
  // Collects hashed groups through the mUsed indices first, then the unhashed ones.
  std::vector<RxPacket> all(RxBatch::RxInterfaceBatches& side, uint32_t interface) {
    std::vector<RxPacket> out;
    RxInterfaceBatch& b = side.mBatches[interface];
    for (uint16_t used : b.mTable.mUsed)
      for (const RxPacket& p : b.mTable.mGroups[used]) out.push_back(p);
    for (const RxPacket& p : b.mUnhashed) out.push_back(p);
    return out;
  }

  rte_ring* ring = nullptr;
  rte_mempool* pool = nullptr;
  RxQueue_DPDK queue;
  RxBatch batch;
  RxSnapshot snapshot;
};

Bytes Tagged(const Bytes& frame, unsigned vlan) {
  Bytes b(frame.begin(), frame.begin() + 12);
  Append16(b, 0x8100);
  Append16(b, vlan);
  b.insert(b.end(), frame.begin() + 12, frame.end());
  return b;
}

TEST(RxQueueDPDKTest, NICPacketTypesAndTheGeneralWalkAgree) {
  Bytes multicast = UdpFrame(60);
  // Setting the low bit of the first destination byte makes the frame Ethernet multicast, so it
  // lands in mMulticast.
  multicast[0] = 0x01, multicast[1] = 0x00, multicast[2] = 0x5e, multicast[5] = 0x01;
  struct Case {
    Bytes frame;
    uint32_t type;
    uint16_t flags;
    uint16_t l3, l4;
    bool group;
  } cases[] = {
      {UdpFrame(60), 0x291, 0x14, 14, 34, false},
      {multicast, 0x291, 0x15, 14, 34, true},
      {UdpFrame(60), 0, 0x14, 14, 34, false},  // no word from the NIC: the walk finds the same
      {Bytes(13, 0), 0, 0, 0, 0, false},
  };
  for (const Case& c : cases) {
    RxFixture f(false, 1, 0);
    f.put(c.frame, c.type);
    f.receive();
    ASSERT_EQ(1u, f.batch.mFrameCount);
    auto frames = f.all(c.group ? f.batch.mMulticast : f.batch.mUnicast, 0);
    ASSERT_EQ(1u, frames.size());
    const PacketInfo& info = frames[0].mPacketInfo;
    EXPECT_EQ(c.flags, info.mFlags);
    EXPECT_EQ(0, info.mVLANCount);
    EXPECT_EQ(c.l3, info.mL3Offset);
    EXPECT_EQ(c.l4, info.mL4Offset);
    EXPECT_EQ(c.frame.size(), frames[0].mLength);
    // Wire bytes add 24 to each frame's length; a 60-byte frame counts 84.
    EXPECT_EQ(c.frame.size() + 24, f.batch.mWireBytes);
    // Only frames whose flags have 0x10 carry a hash.
    if (c.flags & 0x10) { EXPECT_NE(0u, info.mHash); }
  }
}

TEST(RxQueueDPDKTest, TrunkTagsSelectTheInterfaceAndOthersAreRejected) {
  const Bytes frame = UdpFrame(64);
  struct Case {
    int32_t offset;
    Bytes wire;
    int interface;  // -1: rejected
  } cases[] = {
      {0, Tagged(frame, 5), 3},   {0, Tagged(frame, 2), 0},  {0, Tagged(frame, 1), -1},
      {0, Tagged(frame, 6), -1},  {0, frame, -1},            {10, Tagged(frame, 13), 1},
      // An untagged frame never lands on a traffic interface, whatever the offset.
      {-2, frame, -1},            {-2, Tagged(frame, 0), 0},
  };
  for (const Case& c : cases) {
    RxFixture f(true, 4, c.offset);
    f.put(c.wire);
    f.receive();
    if (c.interface < 0) {
      EXPECT_EQ(0u, f.batch.mFrameCount) << c.offset;
      EXPECT_EQ(1u, f.snapshot.mRejectedFrames) << c.offset;
      continue;
    }
    ASSERT_EQ(1u, f.batch.mFrameCount) << c.offset;
    auto frames = f.all(f.batch.mUnicast, static_cast<uint32_t>(c.interface));
    ASSERT_EQ(1u, frames.size());
    // The delivered bytes equal the untagged frame, so the tag was stripped.
    EXPECT_EQ(frame, Bytes(frames[0].mData, frames[0].mData + frames[0].mLength));
    // The stripped tag still counts on the wire: 64 + 24 + 4 = 92.
    EXPECT_EQ(frame.size() + 24 + 4, f.batch.mWireBytes);
    EXPECT_EQ(0u, f.snapshot.mRejectedFrames);
  }
}

TEST(RxQueueDPDKTest, AtMostOneHundredTwentyEightFramesPerCallAndBuffersGoBack) {
  RxFixture f(false, 1, 0);
  const unsigned free = rte_mempool_avail_count(f.pool);
  for (int i = 0; i < 200; ++i) f.put(UdpFrame(60, 1000 + i));
  f.receive();
  // 200 queued frames come out as 128 and then 72. Each call holds its frames until the next call,
  // and that call gives them back.
  EXPECT_EQ(128u, f.batch.mFrameCount);
  EXPECT_EQ(128u, f.queue.getHeldCount());
  f.receive();
  EXPECT_EQ(72u, f.batch.mFrameCount);
  f.receive();
  // The third call gets nothing and returns the 72 still held, so none are held afterwards.
  EXPECT_EQ(0u, f.batch.mFrameCount);
  EXPECT_EQ(0u, f.queue.getHeldCount());
  EXPECT_EQ(free, rte_mempool_avail_count(f.pool));
  // Returned buffers are ready for the pool's next user.
  rte_mbuf* m = rte_pktmbuf_alloc(f.pool);
  // A buffer handed back is fresh for its next user, with reference count 1.
  EXPECT_EQ(1, rte_mbuf_refcnt_read(m));
  rte_pktmbuf_free(m);
}

}  // namespace
}  // namespace Calverin
