/*
 * Tests PacketBuffer_DPDK objects made by PacketBufferFactory_DPDK: growing storage with and
 * without a 4-byte VLAN room in front, how unique() and use_count() relate to the mbuf's own
 * reference count, heap fallback when the pool is exhausted, and inserting and removing an 802.1Q
 * tag. The Factory helper starts DPDK and gives every pool a distinct name. Buffers come from
 * do_create and go back through release, and CountedObject's counter tracks how many are live.
 */
#include <Calverin/Engine/PacketBufferFactory_DPDK.h>
#include <Calverin/Engine/PacketBuffer_DPDK.h>
#include <Calverin/Stack/Packet.h>
#include <Calverin/Stack/PacketBuffer_Default.h>

#include "DPDKTestSupport.h"

#include <gtest/gtest.h>

#include <memory>
#include <numeric>
#include <stdexcept>

namespace Calverin {
namespace {

using namespace Testing;

struct Factory {
  // size is the number of mbufs in the pool; with 2, the third create falls back to the heap.
  explicit Factory(bool vlanRoom, uint32_t size = 64) {
    StartDPDK();
    static int n = 0;
    factory = std::make_unique<PacketBufferFactory_DPDK>("test-stack-" + std::to_string(++n), SOCKET_ID_ANY, size);
    factory->setVLANRoom(vlanRoom);
  }
  PacketBuffer_DPDK* make() {
    // do_create returns the base type; the cast yields null when the factory fell back to a heap
    // buffer.
    auto* buffer = dynamic_cast<PacketBuffer_DPDK*>(factory->do_create());
    EXPECT_NE(nullptr, buffer);
    return buffer;
  }
  std::unique_ptr<PacketBufferFactory_DPDK> factory;
};

std::vector<uint8_t> Payload(const Stack::PacketBuffer& b) {
  return std::vector<uint8_t>(b.mPayloadBegin, b.mPayloadEnd);
}

TEST(PacketBufferDPDKTest, GrowKeepsTheVLANRoomAndThePayload) {
  for (bool room : {false, true}) {
    Factory f(room);
    PacketBuffer_DPDK* b = f.make();
    const auto live = Stack::CountedObject<PacketBuffer_DPDK>::sCounter.getCount();
    EXPECT_GE(live, 1);
    // Growing an empty buffer by 20 leaves the payload empty at the end of storage, with all 20
    // bytes free in front for prepend.
    b->grow(20);
    EXPECT_EQ(20, b->mStorageEnd - b->mStorageBegin);
    EXPECT_EQ(b->mStorageEnd, b->mPayloadBegin);
    EXPECT_EQ(0u, b->size());
    if (room) {
      // With the room on, the mbuf's data starts 4 bytes before storage, and those bytes hold 0x81
      // 0x00 followed by a zero tag.
      const uint8_t* tag = b->mStorageBegin - 4;
      EXPECT_EQ(rte_pktmbuf_mtod(b->getMbuf(), uint8_t*), tag);
      EXPECT_EQ((std::vector<uint8_t>{0x81, 0x00, 0x00, 0x00}), std::vector<uint8_t>(tag, tag + 4));
    } else {
      EXPECT_EQ(rte_pktmbuf_mtod(b->getMbuf(), uint8_t*), b->mStorageBegin);
    }
    uint8_t* at = b->prepend(20);
    std::iota(at, at + 20, 1);
    uint8_t* const begin = b->mStorageBegin;
    // Storage grows at its end while its start stays put; the 20 payload bytes move to the new
    // end, leaving 6 bytes of headroom.
    b->grow(6);  // keeps the order, moves the payload on
    EXPECT_EQ(begin, b->mStorageBegin);
    EXPECT_EQ(26, b->mStorageEnd - b->mStorageBegin);
    EXPECT_EQ(6u, b->headroom());
    std::vector<uint8_t> expected(20);
    std::iota(expected.begin(), expected.end(), 1);
    EXPECT_EQ(expected, Payload(*b));
    // 9000 is more than the mbuf can hold, so grow throws instead of overrunning it.
    EXPECT_THROW(b->grow(9000), std::length_error);
    b->release();
    EXPECT_EQ(live - 1, Stack::CountedObject<PacketBuffer_DPDK>::sCounter.getCount());
  }
}

TEST(PacketBufferDPDKTest, UniqueLooksAtThePendingTransmitToo) {
  Factory f(false);
  PacketBuffer_DPDK* b = f.make();
  rte_mempool* pool = b->getMbuf()->pool;
  const unsigned freeBefore = rte_mempool_avail_count(pool);
  EXPECT_TRUE(b->unique());
  rte_mbuf* m = b->getMbuf();
  // use_count counts only object references, whereas unique() also sees the extra mbuf reference.
  rte_mbuf_refcnt_update(m, 1);  // what a queued transmit holds
  EXPECT_FALSE(b->unique());
  EXPECT_EQ(1u, b->use_count());
  b->acquire();
  EXPECT_EQ(2u, b->use_count());
  b->release();
  // With the second release the object is gone, but the pool count stays the same until the mbuf's
  // last reference drops.
  b->release();  // the object is gone, the mbuf waits for the NIC
  EXPECT_EQ(freeBefore, rte_mempool_avail_count(pool));
  rte_pktmbuf_free(m);  // the driver's free after sending
  EXPECT_EQ(freeBefore + 1, rte_mempool_avail_count(pool));
}

TEST(PacketBufferDPDKTest, EmptyPoolFallsBackToTheHeap) {
  Factory f(false, 2);
  std::vector<Stack::PacketBuffer*> taken;
  for (int i = 0; i < 2; ++i) taken.push_back(f.make());
  // Both pool buffers are taken, so this third create yields a PacketBuffer_Default.
  Stack::PacketBuffer* heap = f.factory->do_create();
  EXPECT_NE(nullptr, dynamic_cast<Stack::PacketBuffer_Default*>(heap));
  // A stack keeps working on it.
  Stack::Packet packet(heap);
  const uint8_t header[4] = {1, 2, 3, 4};
  packet.push_front(header, 4);
  EXPECT_EQ(4u, packet.size());
  // Released buffers return their mbufs to the pool, so the next create is served from DPDK again.
  for (auto* b : taken) b->release();
  Stack::PacketBuffer* again = f.factory->do_create();
  EXPECT_NE(nullptr, dynamic_cast<PacketBuffer_DPDK*>(again));
  again->release();
}

TEST(PacketBufferDPDKTest, InsertAndRemoveVLANRestoreTheFrame) {
  Factory f(true);
  PacketBuffer_DPDK* b = f.make();
  std::vector<uint8_t> frame(60);
  std::iota(frame.begin(), frame.end(), 10);
  b->push_front(frame.data(), frame.size());
  uint8_t* const storage = b->mStorageBegin;
  uint8_t* const room = storage - 4;
  // Inserting moves storage and payload back into the 4-byte room. The tag sits after the 12
  // address bytes as 0x81 0x00 0x00 0x64 (100 = 0x64), and the size goes from 60 to 64.
  b->insertVLAN(100);
  EXPECT_EQ(room, b->mStorageBegin);
  EXPECT_EQ(room, b->mPayloadBegin);
  EXPECT_EQ(64u, b->size());
  std::vector<uint8_t> tagged(frame.begin(), frame.begin() + 12);
  for (uint8_t v : {0x81, 0x00, 0x00, 0x64}) tagged.push_back(v);
  tagged.insert(tagged.end(), frame.begin() + 12, frame.end());
  EXPECT_EQ(tagged, Payload(*b));
  // prepare_for_reuse undoes the insertion: storage starts where it did and the untagged frame is
  // back.
  b->prepare_for_reuse();
  EXPECT_EQ(storage, b->mStorageBegin);
  EXPECT_EQ(frame, Payload(*b));
  EXPECT_FALSE(b->isVLANInserted());
  // The same tag again is not rewritten: poison the room's tag bytes to see it.
  room[3] = 0x77;
  b->insertVLAN(100);
  // Byte 15 is the tag's low byte; it keeps the poison 0x77, so re-inserting the same id 100 wrote
  // nothing.
  EXPECT_EQ(0x77, b->mPayloadBegin[15]);
  b->removeVLAN();
  b->insertVLAN(200);
  // A different id (200) does rewrite the tag bytes, 14 and 15, to 0x00 and 200.
  EXPECT_EQ(0x00, b->mPayloadBegin[14]);
  EXPECT_EQ(200, b->mPayloadBegin[15]);
  b->removeVLAN();
  EXPECT_EQ(frame, Payload(*b));
  b->release();
}

}  // namespace
}  // namespace Calverin
