#pragma once

#include <Calverin/Engine/PacketSegment.h>
#include <Calverin/Engine/PhysicalInterfaceImpl.h>
#include <Calverin/Engine/SegmentRing.h>
#include <Calverin/Stack/PacketBufferFactory_Default.h>

#include <atomic>
#include <memory>
#include <thread>
#include <vector>

namespace Calverin {

// A physical interface without a NIC. Two are joined back to back in memory:
// every frame one sends is received by the other. Frames travel in segments
// that circulate between the pair through lock-free rings; each frame is
// copied once, on sending. One transmit and one receive thread per interface.
class PhysicalInterfaceImpl_Fake : public PhysicalInterfaceImpl {
 public:
  static constexpr uint32_t kDefaultSegments = 256;

  // `first` is the first physical interface already made, if any: it must be
  // a software one (else std::bad_cast) and becomes this one's peer. A CPU
  // plan with more than one thread per direction is refused
  // (std::invalid_argument): the segments have one writer and one reader.
  PhysicalInterfaceImpl_Fake(PhysicalInterfaceImpl* first, const PortLocalCPUConfig& cpuConfig,
                             const InterfaceDescriptor& descriptor,
                             uint32_t segments = kDefaultSegments);
  ~PhysicalInterfaceImpl_Fake() override;

  bool isVirtual() const override { return true; }
  bool wakesReceiveThreads() const override { return true; }
  int getLinkStatus() const override { return 0; }
  uint64_t getLinkSpeed() const override { return 1000000000000ull; }
  uint32_t getMaximumFrameSize() const override { return 65536; }
  MACAddress getMAC() const override { return mMAC; }
  bool getCombineL4ChecksumTxTimestampSupport() const override { return true; }
  uint32_t getNumberOfVLANsSupported() const override { return 4095; }
  Stack::PacketBufferFactory& getPacketBufferFactory() { return mPacketBufferFactory; }
  PhysicalInterfaceImpl_Fake* getPeer() const { return mPeer.load(); }

  void flush(uint32_t queue, TxSnapshot& snapshot) override;
  void do_receive_batch(uint32_t queue, RxBatch& batch, RxSnapshot& snapshot, TimePoint now) override;
  void do_send_later_stack(TxLock& lock, uint32_t queue, Stack::Packet& packet, int vlan,
                           TxSnapshot& snapshot, TimePoint now) override;
  void do_send_later(TxLock& lock, uint32_t queue, TxPacket& packet, TxSnapshot& snapshot,
                     TimePoint now) override;
  void do_send_later_n(TxLock& lock, uint32_t queue, TxPacket& packet, TxSnapshot& snapshot,
                       TimePoint now) override;
  void do_send_later_run(TxLock& lock, uint32_t queue, const uint8_t* const* frames, uint16_t size,
                         unsigned count, TxSnapshot& snapshot, TimePoint now) override;
  void get_nic_stats(RxSnapshot& rx, TxSnapshot& tx) override;
  void launch_thread(ThreadEntry entry, void* argument, int core, uint32_t queue,
                     TimePoint start) override;
  void join_threads() override;

 private:
  void send_frame(const uint8_t* frame, uint32_t length);
  bool take_free_segment();
  // Hands the frames not handed over yet to the peer, as the flush of a transmit pass does,
  // if the transmit big lock that every writer here holds is free at once; false if it is not
  // (or the queues are not made yet). The peer's receive thread then takes them without
  // waking the transmit thread and waiting for it.
  bool hand_over_unflushed();

  MACAddress mMAC;
  std::atomic<PhysicalInterfaceImpl_Fake*> mPeer{nullptr};
  std::unique_ptr<PacketSegment[]> mSegments;
  Stack::PacketBufferFactory_Default mPacketBufferFactory;
  SegmentRing mFreeRing;
  PacketSegment* mTxSegment = nullptr;
  std::atomic<uint64_t> mLostFrames{0};
  SegmentRing mRxRing;
  PacketSegment* mRxSegment = nullptr;
  PacketView mViews[128];
  std::atomic<uint8_t> mFlushRequest{0};
  // mTxSegment holds frames that the peer has not been handed: only then does its request
  // for a flush wake this side's transmit thread, which would otherwise wake for nothing
  // after every segment the peer reads (the thread or the stack thread that wrote the
  // frames hands them over itself when the request came first).
  std::atomic<uint8_t> mUnflushed{0};
  std::atomic<SpinFlag*> mTxBigLock{nullptr};  // the transmit queue's, once it is made
  std::vector<std::thread> mThreads;
};

}  // namespace Calverin
