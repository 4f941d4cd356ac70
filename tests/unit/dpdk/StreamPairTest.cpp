#include <Calverin/Engine/FieldModifier.h>
#include <Calverin/Engine/PacketTagFormat.h>
#include <Calverin/Engine/PhysicalInterfaceImpl_DPDK.h>
#include <Calverin/Engine/RxContext.h>
#include <Calverin/Engine/RxGroupSink.h>
#include <Calverin/Engine/RxLock.h>
#include <Calverin/Engine/RxPacketGroup.h>
#include <Calverin/Engine/RxQueue.h>
#include <Calverin/Engine/Stream.h>
#include <Calverin/Engine/StreamPacket.h>
#include <Calverin/Engine/TxBigLock.h>
#include <Calverin/Engine/TxContext.h>
#include <Calverin/Engine/TxLock.h>
#include <Calverin/Engine/TxPacket.h>
#include <Calverin/Engine/TxQueue.h>

#include "DPDKTestSupport.h"
#include "LogCapture.h"
#include "../engine/TestFrames.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <mutex>
#include <thread>

namespace Calverin {
namespace {

using namespace Testing;

constexpr unsigned kTimeTagOffset = 20;
constexpr unsigned kSequenceTagOffset = 10;

// What the receiving interface saw: lengths, sequence numbers and the latency of each frame.
struct Recorder : RxGroupSink {
  void process_group(RxLock&, int, const RxPacketGroup& group, bool, std::chrono::system_clock::time_point) override {
    std::lock_guard<std::mutex> guard(mutex);
    for (const RxPacket& p : group) {
      uint64_t sequence = 0;
      const bool valid = PacketTagFormat::ReadSequenceTag(p.mData + p.mLength - kSequenceTagOffset, sequence);
      const int64_t sent = static_cast<int64_t>(PacketTagFormat::ReadTimeTag(p.mData + p.mLength - kTimeTagOffset)) * 10;
      frames.emplace_back(p.mData, p.mData + p.mLength);
      sequences.push_back(valid ? static_cast<int64_t>(sequence) : -1);
      lengths.push_back(p.mLength);
      latencies.push_back(p.mReceiveTime - sent);
    }
  }
  size_t count() {
    std::lock_guard<std::mutex> guard(mutex);
    return sequences.size();
  }
  std::mutex mutex;
  std::vector<Bytes> frames;
  std::vector<int64_t> sequences;
  std::vector<uint32_t> lengths;
  std::vector<int64_t> latencies;
};

struct Glue : Stream::Listener {
  void onStreamActive(TxLock&) override {}
  void onStreamInactive(TxLock&) override { ++inactive; }
  std::atomic<int> inactive{0};
};

// Two ring ports joined crosswise: what one sends, the other receives.
struct RingPair {
  RingPair(InterfaceType type, unsigned interfaces, uint32_t index) : index(index) {
    StartDPDK();
    static int n = 0;
    const std::string id = std::to_string(++n);
    rte_ring* ab = MakeRing("pair-ab-" + id, 4096);
    rte_ring* ba = MakeRing("pair-ba-" + id, 4096);
    const std::string nameA = MakeRingPort("pairA" + id, {ba}, {ab});
    const std::string nameB = MakeRingPort("pairB" + id, {ab}, {ba});
    a = std::make_unique<PhysicalInterfaceImpl_DPDK>(Cores(nameA), Descriptor(nameA, type, interfaces));
    b = std::make_unique<PhysicalInterfaceImpl_DPDK>(Cores(nameB), Descriptor(nameB, type, interfaces));
    const auto t = std::chrono::system_clock::now();
    a->start(t);
    b->start(t);
    RxLock lock(*b, 0);
    b->getRxQueue(0).getRxContext(index).addGroupSink(lock, recorder);
  }
  ~RingPair() {
    {
      TxLock lock(*a, 0);
      stream.stop(lock);
    }
    {
      TxBigLock big(*a, 0);
      context().removeStream(big, stream);
      stream.removePacket(big, packet);
    }
    {
      RxLock lock(*b, 0);
      b->getRxQueue(0).getRxContext(index).removeGroupSink(lock, recorder);
    }
    a->finalize();
    b->finalize();
  }
  TxContext& context() { return a->getTxQueue(0).getTxContext(index); }
  void send(size_t size, uint64_t frames, int64_t intervalNs = 20000) {
    const Bytes frame = UdpFrame(size);
    // On a trunk the frame carries its traffic interface's VLAN (index + offset + 2).
    const int vlan = a->isTrunk() ? static_cast<int>(index + a->getInterfaceOffset() + 2) : 0;
    packet.getTxPacket().assign(frame.data(), frame.data() + frame.size(), vlan);
    packet.getTxPacket().setEnabledOffloadFlags(OffloadFlags_IPv4Checksum | OffloadFlags_L4Checksum);
    packet.setTimeTagOffset(kTimeTagOffset);
    packet.setSequenceTagOffset(kSequenceTagOffset);
    stream.setListener(&glue);
    stream.setFrameInterval(std::chrono::nanoseconds(intervalNs));
    stream.setNumberOfPackets(frames);
    {
      TxBigLock big(*a, 0);
      stream.addPacket(big, packet);
      context().addStream(big, stream);
    }
    {
      TxLock lock(*a, 0);
      stream.start(lock, std::chrono::system_clock::now());
    }
    stream.wakeTransmitter();
  }
  bool waitFor(size_t frames) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (recorder.count() < frames) {
      if (std::chrono::steady_clock::now() > deadline) return false;
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
      a->printStats();
      b->printStats();
    }
    return true;
  }

  uint32_t index;
  std::unique_ptr<PhysicalInterfaceImpl_DPDK> a;
  std::unique_ptr<PhysicalInterfaceImpl_DPDK> b;
  Recorder recorder;
  StreamPacket packet;
  Stream stream;
  Glue glue;
};

TEST(DPDKStreamPairTest, EveryFrameArrivesInOrderOnTheRightInterface) {
  struct Case {
    InterfaceType type;
    unsigned interfaces;
    uint32_t index;
    size_t size;
  } cases[] = {{NonTrunk, 1, 0, 128}, {Trunk, 3, 1, 200}};
  for (const Case& c : cases) {
    LogCapture capture(Logging::INFO);
    RingPair pair(c.type, c.interfaces, c.index);
    pair.send(c.size, 1000);
    ASSERT_TRUE(pair.waitFor(1000)) << pair.recorder.count();
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    ASSERT_EQ(1000u, pair.recorder.count());
    for (int64_t i = 0; i < 1000; ++i) {
      ASSERT_EQ(i, pair.recorder.sequences[i]);
      ASSERT_EQ(c.size, pair.recorder.lengths[i]);  // a trunk's tag is off again
      ASSERT_GE(pair.recorder.latencies[i], 0);
      ASSERT_LT(pair.recorder.latencies[i], 10000000000);
    }
    // Nothing came out on another traffic interface of the receiver.
    EXPECT_FALSE(capture.containsSubstring("Rx.RejectedPackets=1"));
  }
}

// Frames sent in runs, with a field, both tags and both checksums kept: runs are built in
// place in the sender's frame ring while the receiver still holds earlier frames of it (and
// by copy when those are all in flight); every frame arrives once, as the template with its
// field and its tags, its checksums summed in full. (Paced so that the receiver keeps up: the
// ring port holds every buffer until it is received, and a sender that runs ahead of it
// empties its pools.)
TEST(DPDKStreamPairTest, FramesBuiltInPlaceArriveByteForByte) {
  constexpr size_t kSize = 128;
  constexpr uint64_t kFrames = 5000;
  RingPair pair(NonTrunk, 1, 0);
  FieldModifier port;
  port.mOffset = 34;
  port.mLength = 2;
  port.mMinimum = port.mCurrent = 1000;
  port.mMaximum = 2000;
  port.mStep = 1;
  pair.packet.addFieldModifier(port);
  pair.send(kSize, kFrames, 100000);
  ASSERT_TRUE(pair.waitFor(kFrames)) << pair.recorder.count();
  {
    TxLock lock(*pair.a, 0);
    pair.stream.stop(lock);
  }
  pair.packet.removeFieldModifier(port);
  EXPECT_GT(pair.a->getDPDKTxQueue(0).getFrameRing().getClaimedTotal(), 0u);
  ASSERT_EQ(kFrames, pair.recorder.count());
  // Each field value is a flow of its own, and the receiver hands over frames flow by flow:
  // the sequence tags put them back in order.
  std::vector<const Bytes*> bySequence(kFrames, nullptr);
  for (size_t k = 0; k < kFrames; ++k) {
    const int64_t sequence = pair.recorder.sequences[k];
    ASSERT_TRUE(sequence >= 0 && sequence < static_cast<int64_t>(kFrames)) << sequence;
    ASSERT_EQ(nullptr, bySequence[static_cast<size_t>(sequence)]) << "twice: " << sequence;
    bySequence[static_cast<size_t>(sequence)] = &pair.recorder.frames[k];
  }
  const Bytes original = UdpFrame(kSize);
  for (uint64_t i = 0; i < kFrames; ++i) {
    const Bytes& got = *bySequence[i];
    ASSERT_EQ(kSize, got.size());
    Bytes expected = original;
    const uint16_t value = static_cast<uint16_t>(1000 + i % 1001);
    expected[34] = static_cast<uint8_t>(value >> 8);
    expected[35] = static_cast<uint8_t>(value);
    std::copy(got.end() - kTimeTagOffset, got.end() - kTimeTagOffset + 8, expected.end() - kTimeTagOffset);
    PacketTagFormat::WriteSequenceTag(expected.data() + kSize - kSequenceTagOffset, i);
    TxPacket summed(expected.data(), expected.data() + expected.size(), 0);
    summed.setEnabledOffloadFlags(OffloadFlags_IPv4Checksum | OffloadFlags_L4Checksum);
    summed.markDirty(OffloadFlags_IPv4Checksum | OffloadFlags_L4Checksum);
    summed.emulateOffloadFeatures();
    ASSERT_EQ(Bytes(summed.getData(), summed.getData() + summed.getSize()), got) << "frame " << i;
  }
}

}  // namespace
}  // namespace Calverin
