/*
 * Tests the software interface pair that carries frames between two fakes in memory. The first
 * fake is built alone and the second names it as peer. Sends fill segments on the sender, and a
 * segment goes over when it is full, or when the receiver finds its ring empty and asks for a
 * flush and the sender then flushes. Receiving sorts the frames into an RxBatch and hands emptied
 * segments back for reuse. The tests cover pairing and MACs, segment sizes, the 128-frame read
 * limit, loss when no segment is free, eight-copy and stack sends with VLAN tags, and trunk VLAN
 * routing.
 */
#include <Calverin/Engine/PhysicalInterfaceImpl_Fake.h>
#include <Calverin/Engine/RxBatch.h>
#include <Calverin/Engine/RxSnapshot.h>
#include <Calverin/Stack/PacketBufferFactory_Default.h>

#include "RecordingInterface.h"
#include "TestFrames.h"

#include <gtest/gtest.h>

#include <memory>
#include <stdexcept>
#include <typeinfo>

namespace Calverin {
namespace {

using namespace Testing;

// Two software interfaces joined back to back, driven by hand (no threads).
struct Pair {
  // b names a as its peer, which pairs the two both ways; segments is the segment count given to
  // each side.
  explicit Pair(const InterfaceDescriptor& d = NonTrunkDescriptor("virtual0"), uint32_t segments = 256)
      : a(nullptr, OneCoreEach("virtual0"), d, segments), b(&a, OneCoreEach("virtual1"), d, segments) {}

  void send(PhysicalInterfaceImpl_Fake& from, const Bytes& frame, bool eight = false) {
    TxPacket packet(frame.data(), frame.data() + frame.size(), 0);
    TxLock lock(flag);
    // Both send paths are called directly, under a lock on the shared flag, with a default time.
    if (eight) from.do_send_later_n(lock, 0, packet, snapshot, {});
    else from.do_send_later(lock, 0, packet, snapshot, {});
  }
  // One receive call; answers the frames it took.
  uint32_t receive(PhysicalInterfaceImpl_Fake& on, RxBatch& batch) {
    // The batch is reset first, so the count covers this call only.
    batch.reset();
    on.do_receive_batch(0, batch, rx, {});
    return batch.mFrameCount;
  }
  // Has the receiver ask for a flush and the sender hand its partial segment over.
  void flushTo(PhysicalInterfaceImpl_Fake& on, PhysicalInterfaceImpl_Fake& from, RxBatch& batch) {
    // The first receive must take nothing: an empty ring is what makes the receiver ask, and only
    // then does flush send the partial segment.
    EXPECT_EQ(0u, receive(on, batch));
    from.flush(0, snapshot);
  }

  SpinFlag flag;
  TxSnapshot snapshot;
  RxSnapshot rx;
  PhysicalInterfaceImpl_Fake a;
  PhysicalInterfaceImpl_Fake b;
};

TEST(SoftwareInterfaceTest, PairsWithTheFirstAndGetsItsOwnMAC) {
  Pair p;
  EXPECT_EQ(&p.b, p.a.getPeer());
  EXPECT_EQ(&p.a, p.b.getPeer());
  const auto macA = p.a.getMAC().bytes();
  const auto macB = p.b.getMAC().bytes();
  EXPECT_EQ((std::array<uint8_t, 5>{0, 0, 0, 0, 0}), (std::array<uint8_t, 5>{macA[0], macA[1], macA[2], macA[3], macA[4]}));
  // The peer's last MAC byte is one above the first's, wrapping at 256.
  EXPECT_EQ(static_cast<uint8_t>(macA[5] + 1), macB[5]);
  EXPECT_TRUE(p.a.isVirtual());
  EXPECT_EQ(1000000000000ull, p.a.getLinkSpeed());

  RecordingInterface nic;
  // A peer that is not a software interface is refused with bad_cast.
  EXPECT_THROW(PhysicalInterfaceImpl_Fake(&nic, OneCoreEach("virtual2"), NonTrunkDescriptor("virtual2")),
               std::bad_cast);
}

TEST(SoftwareInterfaceTest, RefusesMoreThanOneThreadPerDirection) {
  PortLocalCPUConfig cores = OneCoreEach("virtual0");
  cores.txcores = {1, 2};
  try {
    PhysicalInterfaceImpl_Fake lone(nullptr, cores, NonTrunkDescriptor("virtual0"));
    FAIL();
  } catch (const std::invalid_argument& e) {
    EXPECT_NE(std::string::npos, std::string(e.what()).find("virtual0"));
    // The error names the interface and the number of transmit threads asked for.
    EXPECT_NE(std::string::npos, std::string(e.what()).find("2 transmit"));
  }
}

TEST(SoftwareInterfaceTest, FrameReachesThePeerAfterFlushRequest) {
  Pair p;
  RxBatch batch(1);
  const Bytes frame = UdpFrame(100);
  p.send(p.a, frame);
  p.a.flush(0, p.snapshot);          // nobody asked yet: the segment stays
  EXPECT_EQ(0u, p.receive(p.b, batch));  // ring empty: asks for a flush
  p.a.flush(0, p.snapshot);
  ASSERT_EQ(1u, p.receive(p.b, batch));
  // Each frame adds 24 wire bytes: 100 + 24 = 124.
  EXPECT_EQ(124u, batch.mWireBytes);
  // The group index is the frame's hash masked to its low seven bits.
  const RxPacketGroup& group = batch.mUnicast.mBatches[0].mTable.mGroups[ClassifyFrame(frame.data(), 100).mHash & 0x7F];
  ASSERT_EQ(1u, group.size());
  EXPECT_EQ(frame, Bytes(group.begin()->mData, group.begin()->mData + group.begin()->mLength));
  EXPECT_TRUE(group.begin()->mPacketInfo.isUDP());
  EXPECT_GT(group.begin()->mReceiveTime, 0);
}

TEST(SoftwareInterfaceTest, SegmentsFillByCountAndBytes) {
  struct Case {
    size_t size;
    unsigned perSegment;
  };
  // A segment holds 1024 frames of 64 bytes but only 7 of 9000 bytes, so byte size as well as
  // frame count closes a segment.
  for (const Case& c : {Case{64, 1024}, Case{9000, 7}}) {
    SCOPED_TRACE(c.size);
    Pair p;
    RxBatch batch(1);
    const Bytes frame = UdpFrame(c.size);
    // There are perSegment + 1 sends: the last frame does not fit, so the full segment goes over
    // and the extra frame waits in a new one.
    for (unsigned i = 0; i <= c.perSegment; ++i) p.send(p.a, frame);
    // The full segment went over on the extra frame; read it all.
    uint32_t got = 0;
    for (int call = 0; call < 20; ++call) got += p.receive(p.b, batch);
    EXPECT_EQ(c.perSegment, got);
  }
}

TEST(SoftwareInterfaceTest, ReadsAtMost128PerCallAndGivesSegmentsBack) {
  Pair p(NonTrunkDescriptor("virtual0"), 1);  // one segment: it must come back to be reused
  RxBatch batch(1);
  const Bytes frame = UdpFrame(60);
  for (int i = 0; i < 300; ++i) p.send(p.a, frame);
  p.flushTo(p.b, p.a, batch);
  // The 300 frames in one segment come out as 128, 128 and 44.
  EXPECT_EQ(128u, p.receive(p.b, batch));
  EXPECT_EQ(128u, p.receive(p.b, batch));
  EXPECT_EQ(44u, p.receive(p.b, batch));
  // The empty read returns the only segment, which is why the next send works.
  EXPECT_EQ(0u, p.receive(p.b, batch));  // gives the segment back
  p.send(p.a, frame);                    // so sending works again
  p.flushTo(p.b, p.a, batch);
  EXPECT_EQ(1u, p.receive(p.b, batch));
  RxSnapshot rx;
  TxSnapshot tx;
  p.b.get_nic_stats(rx, tx);
  EXPECT_EQ(0u, rx.mNICMissed);
}

TEST(SoftwareInterfaceTest, FramesWithoutFreeSegmentAreCountedAtThePeer) {
  Pair p(NonTrunkDescriptor("virtual0"), 2);
  const Bytes frame = UdpFrame(9000);
  // At 7 jumbo frames per segment, 14 frames fill both segments and the last 3 find none free.
  for (int i = 0; i < 14 + 3; ++i) p.send(p.a, frame);  // two segments of 7, then 3 lost
  RxSnapshot rx;
  TxSnapshot tx;
  p.b.get_nic_stats(rx, tx);
  EXPECT_EQ(3u, rx.mNICMissed);
  // Reading the stats clears the missed count.
  p.b.get_nic_stats(rx, tx);
  EXPECT_EQ(0u, rx.mNICMissed);
}

TEST(SoftwareInterfaceTest, EightCopiesAndStackPacketsWithVLAN) {
  Pair p;
  RxBatch batch(1);
  const Bytes frame = UdpFrame(80);
  p.send(p.a, frame, true);
  Stack::PacketBufferFactory_Default factory;
  Stack::Packet packet(factory.do_create());
  packet.push_front(frame.data(), frame.size());
  {
    TxLock lock(p.flag);
    // VLAN 100 is inserted into the copy that is sent, not into the caller's packet.
    p.a.do_send_later_stack(lock, 0, packet, 100, p.snapshot, {});
  }
  EXPECT_EQ(frame, Bytes(packet.data(), packet.data() + packet.size()));  // left as it was
  p.flushTo(p.b, p.a, batch);
  // Eight copies from the first send, plus the stack packet.
  ASSERT_EQ(9u, p.receive(p.b, batch));
  // The tagged copy is not IPv4 at offset 14 any more: it has a VLAN in front.
  const RxPacketGroup& group = batch.mUnicast.mBatches[0].mTable.mGroups[ClassifyFrame(frame.data(), 80).mHash & 0x7F];
  ASSERT_EQ(9u, group.size());
  // The stack packet arrives last, in the same group as the copies, because the hash uses only
  // ports and addresses. It is 80 + 4 bytes long, with 0x8100 and TCI 100 after the MACs.
  const RxPacket& tagged = group.begin()[8];
  ASSERT_EQ(84u, tagged.mLength);
  EXPECT_EQ((Bytes{0x81, 0x00, 0x00, 100}), Bytes(tagged.mData + 12, tagged.mData + 16));
  EXPECT_EQ(Bytes(frame.begin() + 12, frame.end()), Bytes(tagged.mData + 16, tagged.mData + 84));
  EXPECT_EQ(1, tagged.mPacketInfo.mVLANCount);
}

TEST(SoftwareInterfaceTest, TrunkTagSelectsTheTrafficInterface) {
  InterfaceDescriptor trunk;
  trunk.name = "virtual0";
  trunk.type = Trunk;
  trunk.configs.resize(2);
  trunk.configs[1].portIndex = 1;
  Pair p(trunk);
  RxBatch batch(2);
  const Bytes plain = UdpFrame(70);
  auto tagged = [&](unsigned vlan) {
    Bytes b(plain.begin(), plain.begin() + 12);
    Append(b, {0x81, 0x00, static_cast<uint8_t>(vlan >> 8), static_cast<uint8_t>(vlan)});
    b.insert(b.end(), plain.begin() + 12, plain.end());
    return b;
  };
  // The tag's VLAN picks the interface: 2 goes to interface 0 and 3 to interface 1, while 1, 9 and
  // untagged frames are dropped.
  p.send(p.a, tagged(2));  // interface 0
  p.send(p.a, tagged(1));  // below the offset: skipped
  p.send(p.a, plain);      // untagged on a trunk: skipped
  p.send(p.a, tagged(3));  // interface 1
  p.send(p.a, tagged(9));  // no such interface: skipped
  p.flushTo(p.b, p.a, batch);
  ASSERT_EQ(2u, p.receive(p.b, batch));
  EXPECT_EQ((std::vector<uint32_t>{0, 1}), batch.mUnicast.mActiveIndices);
  // Each delivered frame is 74 bytes with its tag, so 74 + 24 = 70 + 28 wire bytes.
  EXPECT_EQ(2u * (70 + 28), batch.mWireBytes);
  const auto hash = ClassifyFrame(plain.data(), 70).mHash & 0x7F;
  const RxPacket& first = *batch.mUnicast.mBatches[0].mTable.mGroups[hash].begin();
  // The tag is stripped on delivery, leaving the plain frame.
  EXPECT_EQ(plain, Bytes(first.mData, first.mData + first.mLength));
  // The dropped frames are not counted as rejected.
  EXPECT_EQ(0u, p.rx.mRejectedFrames);
}

}  // namespace
}  // namespace Calverin
