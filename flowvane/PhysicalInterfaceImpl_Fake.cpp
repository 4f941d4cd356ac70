/*
 * A software interface that pairs with one peer instance and moves frames to it through shared
 * memory segments instead of a device. Sent frames are appended to the current transmit segment. A
 * full segment goes straight to the peer's receive ring, while a partly filled one is handed over
 * by flush only after the peer's receiver has asked for it. The receiver turns each segment's
 * frames into packets and returns the emptied segment to the sender's free ring. The request flag
 * and the unflushed mark on each side make sure a receiver that finds nothing waiting still gets
 * the frames already written.
 */
#include <Calverin/Engine/PhysicalInterfaceImpl_Fake.h>

#include <Calverin/Engine/PacketInfo.h>
#include <Calverin/Engine/RxBatch.h>
#include <Calverin/Engine/RxSnapshot.h>
#include <Calverin/Engine/SpinFlag.h>
#include <Calverin/Engine/TxPacket.h>
#include <Calverin/Engine/TxSnapshot.h>
#include <Calverin/Engine/WireOverhead.h>
#include <Calverin/Time/Nanoseconds.h>

#include <algorithm>
#include <cassert>
#include <stdexcept>
#include <string>
#include <typeinfo>

namespace Calverin {
namespace {

// Shared by all instances, so each one gets a different last MAC byte.
std::atomic<int32_t> gSoftwareInterfaces{0};

MACAddress MakeMAC() {
  // The count is cut to its low byte, so the 256th instance gets byte 0 and the 257th gets byte 1
  // again.
  const int32_t n = ++gSoftwareInterfaces;
  return MACAddress(MACAddress::Bytes{0, 0, 0, 0, 0, static_cast<uint8_t>(n)});
}

// Returns its argument so the check can run inside the base-class initializer; for example, two
// receive cores throw before anything is built.
const PortLocalCPUConfig& CheckThreads(const PortLocalCPUConfig& config,
                                       const InterfaceDescriptor& descriptor) {
  if (config.txcores.size() > 1 || config.rxcores.size() > 1) {
    throw std::invalid_argument("Software interface " + descriptor.name +
                                " supports one transmit and one receive thread, but its CPU plan "
                                "gives it " +
                                std::to_string(config.txcores.size()) + " transmit and " +
                                std::to_string(config.rxcores.size()) + " receive cores");
  }
  return config;
}

}  // namespace

// first is an already built instance to pair with, or null for the first of a pair.
PhysicalInterfaceImpl_Fake::PhysicalInterfaceImpl_Fake(PhysicalInterfaceImpl* first,
                                                       const PortLocalCPUConfig& cpuConfig,
                                                       const InterfaceDescriptor& descriptor,
                                                       uint32_t segments)
    : PhysicalInterfaceImpl(CheckThreads(cpuConfig, descriptor), descriptor) {
  PhysicalInterfaceImpl_Fake* peer = nullptr;
  if (first) {
    peer = dynamic_cast<PhysicalInterfaceImpl_Fake*>(first);
    // A non-null partner of another interface type is refused before any segment is allocated.
    if (!peer) throw std::bad_cast();
  }
  mMAC = MakeMAC();
  setTakesFrameRuns(true);  // every frame is copied into a segment anyway
  // Keeps the count between 1 and SegmentRing::kSlots - 1; for example, 0 becomes 1.
  segments = std::max<uint32_t>(1, std::min(segments, SegmentRing::kSlots - 1));
  mSegments.reset(new PacketSegment[segments]);
  // Every segment starts in this side's free ring, and the peer's receiver pushes it back here
  // once read.
  for (uint32_t i = 0; i < segments; ++i) mFreeRing.push(&mSegments[i]);
  // Links both directions, so each side's sends reach the other and each side's receives read from
  // it.
  if (peer) {
    mPeer = peer;
    peer->mPeer = this;
  }
}

// Destruction is allowed only before start or after finalization.
PhysicalInterfaceImpl_Fake::~PhysicalInterfaceImpl_Fake() {
  assert(!isStarted() || isFinalized());
  // Unlinks the peer, so its later sends and receives find no peer and return early.
  if (PhysicalInterfaceImpl_Fake* peer = mPeer.load()) peer->mPeer = nullptr;
}

// A null pop means every segment is either with the peer or in its receive ring.
bool PhysicalInterfaceImpl_Fake::take_free_segment() {
  mTxSegment = mFreeRing.pop();
  return mTxSegment != nullptr;
}

void PhysicalInterfaceImpl_Fake::send_frame(const uint8_t* frame, uint32_t length) {
  PhysicalInterfaceImpl_Fake* peer = mPeer.load(std::memory_order_relaxed);
  // Frames larger than a segment are dropped without being counted as lost.
  if (!peer || length > PacketSegment::kDataSize) return;  // nowhere to go
  if (!mTxSegment && !take_free_segment()) {
    // Losses are counted on the receiving side, which reports them through get_nic_stats.
    peer->mLostFrames.fetch_add(1);
    return;
  }
  // A full segment is handed over at once, with or without a flush request, and the peer's receive
  // thread is woken.
  if (!mTxSegment->fits(length)) {
    peer->mRxRing.push(mTxSegment);
    peer->wakeRxThread(0);
    // The full segment has already gone, so mTxSegment is null here and the frame is lost.
    if (!take_free_segment()) {
      peer->mLostFrames.fetch_add(1);
      return;
    }
  }
  mTxSegment->append(frame, length);
  // Before the flush that follows looks for a request (see do_receive_batch).
  if (!mUnflushed.load(std::memory_order_relaxed)) mUnflushed.store(1);
}

void PhysicalInterfaceImpl_Fake::do_send_later(TxLock&, uint32_t, TxPacket& packet, TxSnapshot&,
                                               TimePoint) {
  send_frame(packet.getData(), packet.getSize());
}

void PhysicalInterfaceImpl_Fake::do_send_later_n(TxLock&, uint32_t, TxPacket& packet, TxSnapshot&,
                                                 TimePoint) {
  // Sends the same packet eight times.
  for (int i = 0; i < 8; ++i) send_frame(packet.getData(), packet.getSize());
}

void PhysicalInterfaceImpl_Fake::do_send_later_run(TxLock&, uint32_t, const uint8_t* const* frames,
                                                   uint16_t size, unsigned count, TxSnapshot&, TimePoint) {
  // Every frame of the run has the same size.
  for (unsigned i = 0; i < count; ++i) send_frame(frames[i], size);
}

void PhysicalInterfaceImpl_Fake::do_send_later_stack(TxLock&, uint32_t, Stack::Packet& packet,
                                                     int vlan, TxSnapshot&, TimePoint) {
  TxPacket frame(packet.data(), packet.data() + packet.size(), vlan);
  // A VLAN of 0, or a frame too short to hold both MAC addresses, is sent without a tag.
  if (vlan == 0 || frame.getSize() < 12) {
    send_frame(frame.getData(), frame.getSize());
    return;
  }
  // The tag is put in only for the send and taken out again afterwards.
  frame.spliceTagIn();
  send_frame(frame.getData(), frame.getSize());
  frame.spliceTagOut();
}

void PhysicalInterfaceImpl_Fake::flush(uint32_t, TxSnapshot&) {
  PhysicalInterfaceImpl_Fake* peer = mPeer.load(std::memory_order_relaxed);
  // A partly filled segment is handed over only on the peer's request, and an empty one is kept.
  if (!peer || !mFlushRequest.load() || !mTxSegment || mTxSegment->mSize == 0) return;
  peer->mRxRing.push(mTxSegment);
  mTxSegment = nullptr;
  mUnflushed.store(0, std::memory_order_relaxed);
  // Clearing the request means the next receiver that finds nothing will ask again.
  mFlushRequest.store(0);
  peer->wakeRxThread(0);
}

// Runs on the peer's receive thread. It fails when launch_thread has not yet published the lock or
// when the transmit thread holds it; the caller then wakes that thread instead.
bool PhysicalInterfaceImpl_Fake::hand_over_unflushed() {
  SpinFlag* const lock = mTxBigLock.load(std::memory_order_acquire);
  if (!lock || !lock->try_lock()) return false;
  TxSnapshot unused;
  flush(0, unused);
  lock->unlock();
  return true;
}

// Each call does one of three things: picks up a segment, returns an exhausted one, or turns up to
// 128 of its frames into packets.
void PhysicalInterfaceImpl_Fake::do_receive_batch(uint32_t, RxBatch& batch, RxSnapshot&, TimePoint) {
  PhysicalInterfaceImpl_Fake* peer = mPeer.load(std::memory_order_relaxed);
  if (!peer) return;
  if (!mRxSegment) {
    mRxSegment = mRxRing.pop();
    // The first request takes the frames that the peer holds and has not handed over yet, or
    // wakes its transmit thread to hand them over when another thread writes there. Frames
    // written after the request see it at the flush that follows them: the request and the
    // mark of frames written are each stored before the other side's is read, so that one of
    // the two sides sees the other's.
    if (!mRxSegment && peer->mFlushRequest.exchange(1) == 0 && peer->mUnflushed.load()) {
      if (peer->hand_over_unflushed()) {
        mRxSegment = mRxRing.pop();
      } else {
        peer->wakeTxThread(0);
      }
    }
    if (!mRxSegment) return;
  }
  if (mRxSegment->exhausted()) {
    // Read to its end by the previous call: its frames are no longer in use.
    if (mRxSegment->mConsumedSize != 0) mRxSegment->clear();
    peer->mFreeRing.push(mRxSegment);
    mRxSegment = nullptr;
    return;
  }
  // Fills mViews with at most 128 frames, so a larger segment takes several calls.
  const uint32_t count = mRxSegment->consume(mViews, 128);
  if (mRxSegment->exhausted()) mRxSegment->clear();
  // Every packet in the batch gets the same receive time.
  const int64_t now = SystemNanosNow();
  const bool trunk = isTrunk();
  const int interfaces = static_cast<int>(getInterfaceCount());
  for (uint32_t i = 0; i < count; ++i) {
    uint8_t* data = const_cast<uint8_t*>(mViews[i].mData);
    uint32_t length = mViews[i].mLength;
    int index = 0;
    if (trunk) {
      // A trunk frame needs 16 bytes: two MAC addresses and a 4-byte VLAN tag.
      if (length < 16) continue;
      if (data[12] == 0x81 && data[13] == 0x00) {
        // The VLAN id minus 2 minus the offset gives the port index; for example, VLAN 5 with
        // offset 0 gives index 3.
        index = ((data[14] << 8 | data[15]) & 0x0FFF) - 2 - getInterfaceOffset();
        // After this, data + 4 starts with the MAC addresses, followed by the EtherType that came
        // after the tag.
        std::rotate(data, data + 12, data + 16);  // the tag goes in front of the MACs
      } else {
        // This is negative for any offset of zero or more, so untagged trunk frames are dropped
        // below.
        index = -2 - getInterfaceOffset();
      }
      data += 4;
      length -= 4;
    }
    // Frames for ports outside this interface are skipped.
    if (index < 0 || index >= interfaces) continue;
    RxPacket packet;
    packet.mData = data;
    packet.mLength = length;
    packet.mPacketInfo = ClassifyFrame(data, length);
    packet.mReceiveTime = now;
    batch.add_packet(index, packet);
    ++batch.mFrameCount;
    // length no longer includes the tag, so its 4 bytes are added back for trunk frames.
    batch.mWireBytes += length + kFrameWireOverhead + (trunk ? 4 : 0);
  }
}

void PhysicalInterfaceImpl_Fake::get_nic_stats(RxSnapshot& rx, TxSnapshot&) {
  // Reports and resets the losses counted by the peer's sends.
  rx.mNICMissed = mLostFrames.exchange(0);
}

void PhysicalInterfaceImpl_Fake::launch_thread(ThreadEntry entry, void* argument, int core,
                                               uint32_t queue, TimePoint start) {
  // The queues exist by now; the peer's receive thread may take this side's frames from here on.
  if (!mTxBigLock.load(std::memory_order_relaxed)) mTxBigLock.store(&getTxBigMutex(0), std::memory_order_release);
  // The lambda copies the entry arguments, and the thread starts at once.
  mThreads.emplace_back([=] { entry(argument, core, queue, start); });
}

// Threads stay in mThreads after they are joined.
void PhysicalInterfaceImpl_Fake::join_threads() {
  for (std::thread& thread : mThreads) {
    if (thread.joinable()) thread.join();
  }
}

}  // namespace Calverin
