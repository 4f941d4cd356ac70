#pragma once

#include <Calverin/Engine/FlowvanePort.h>
#include <Calverin/Engine/RxAddressIndex.h>
#include <Calverin/Engine/RxSegmentPool.h>
#include <Calverin/Engine/SpinFlag.h>
#include <Calverin/Stack/Internal.h>
#include <Calverin/Stack/L1Protocol.h>
#include <Calverin/Stack/Packet.h>
#include <Calverin/Stack/ProtocolStack.h>
#include <Calverin/Engine/TxPacketSource.h>

#include <array>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace Calverin {

namespace Stack {
class EthernetProtocol;
}
class FlowvaneInterfaceImpl;
class RxPacketGroup;
struct RxPacket;

// The traffic port of the packet engine: the bridge between the packet
// threads and the port's stack thread. Received frames for its MAC (or a
// group address, and UDP only to bound ports) are copied into receive
// segments that the stack thread hands to Ethernet; packets the stack sends
// wait here until the transmit thread takes them.
class FlowvanePortImpl : public FlowvanePort, public Stack::ProtocolStack::Listener, public TxPacketSource {
 public:
  using Lock = std::unique_lock<FlowvanePortImpl>;
  using TimePoint = std::chrono::system_clock::time_point;
  // Sent but not yet transmitted stack data at which the stack holds back.
  static constexpr int32_t kSendLimit = 262144;

  // Throws Scheduler::Stopped, std::bad_cast for a foreign interface, or what
  // building the bottom layers throws.
  FlowvanePortImpl(FlowvaneInterface& interface, const std::string& userName);
  ~FlowvanePortImpl();
  FlowvanePortImpl(const FlowvanePortImpl&) = delete;
  FlowvanePortImpl& operator=(const FlowvanePortImpl&) = delete;

  void lock() noexcept { mFlag.lock(); }
  void unlock() noexcept { mFlag.unlock(); }

  TxContext& getTxContext() override { return mTxContext; }
  RxContext& getRxContext() override { return mRxContext; }
  void finalize() override;
  uint32_t getTxQueueId() const override;
  uint32_t getVLANId() const override;
  FlowvaneInterface& getFlowvaneInterface() override;
  PhysicalInterfaceImpl& getPhysicalInterface() override { return mPhysicalInterface; }
  void setMac(MACAddress mac) override;
  MACAddress getMac() const override;
  uint32_t getMaximumFrameSize() const override;
  uint32_t getMaxSupportedVLANs() override;
  void addStream(TxBigLock& lock, Stream& stream) override;
  void removeStream(TxBigLock& lock, Stream& stream) override;
  void startStreams() override {}
  void stopStreams() override;
  Stack::ProtocolStack& getProtocolStack() override { return mStack; }
  Stack::EthernetProtocol& getEthernet() { return *mEthernet; }
  const std::string& getUserName() const { return mUserName; }
  uint64_t getFastMAC() const { return mMAC.load(std::memory_order_relaxed); }

  // Stack thread, from the UDP layer (port in host byte order).
  void onAddedUDP(unsigned short port) override;
  void onRemovedUDP(unsigned short port) override;
  bool isUDPPortOpen(unsigned short port);
  // Stack thread: what the receive index files the port under.
  void onIPv4Address(const IPv4Address& address) override;
  void onJoinedLinkGroup(const MACAddress& group) override;
  void onLeftLinkGroup(const MACAddress& group) override;

  // Receive thread, with the context's RxLock held, as the port enters and leaves the
  // context's port group: files the port in the index under all it is told, and takes it out.
  void attach_index(RxAddressIndex& index);
  void detach_index();
  // Receive thread, with the context's RxLock held: the frames of one group-addressed batch
  // that the port group picked for this port, in their order.
  std::vector<const RxPacket*> mOffered;

  // Receive thread, with the port's lock held.
  void process_unicast(Lock& lock, const RxPacketGroup& group, TimePoint now);
  void process_multicast(Lock& lock, const RxPacketGroup& group, TimePoint now);
  // The frames in mOffered, which it empties.
  void process_offered(Lock& lock, TimePoint now);

  // Stack thread.
  static constexpr std::chrono::microseconds kRxRunBudget{1000};
  void process_rx(Stack::Internal internal) noexcept;
  // The next segment of mProcessing, and all that are left of it.
  void process_next_taken(Stack::Internal internal);
  void process_taken(Stack::Internal internal);
  void process_rx_segment(Stack::Internal internal, const RxSegment& segment);
  void sendPacket(Stack::Internal internal, Stack::Packet& packet);
  // True while the stack may send (the token function).
  bool hasSendTokens() const;

  // Transmit thread, with the queue's TxLock held.
  uint32_t getPendingBytes() const override { return mPendingBytes.load(std::memory_order_relaxed); }
  uint32_t consume_impl(TxLock& lock, std::vector<Stack::Packet>& out, TimePoint now) override;

 private:
  void select_candidates(const RxPacketGroup& group, bool unicast);
  // UDP only to bound ports, and no frame larger than a whole segment.
  bool accepts(const RxPacket& entry) const;
  void hand_off();
  void put_filled(RxSegment* segment, bool& wake);

  std::string mUserName;
  FlowvaneInterfaceImpl& mInterface;
  PhysicalInterfaceImpl& mPhysicalInterface;
  std::atomic<uint64_t> mMAC{0};
  std::vector<Stream*> mStreams;
  std::atomic<bool> mFinalized{false};
  TxContext& mTxContext;
  RxContext& mRxContext;
  SpinFlag mFlag;
  std::vector<const RxPacket*> mCandidates;
  // What the receive index knows of the port, under mIndexFlag; the index itself is
  // changed under its own flag too, taken second.
  SpinFlag mIndexFlag;
  RxAddressIndex* mIndex = nullptr;
  uint32_t mIndexedIPv4 = 0;  // wire order; every port starts at 0.0.0.0
  std::map<uint64_t, int> mIndexedGroups;  // how many of the stack's groups map to the MAC
  // The bottom layer outlives the stack's own references: the layers above
  // leave its session when the stack destroys them.
  std::shared_ptr<Stack::L1Protocol> mL1;
  Stack::ProtocolStack mStack;
  std::unique_ptr<std::array<uint8_t, 65536>> mUDPPorts;
  RxSegmentPool& mSegmentPool;
  std::vector<RxSegment*> mFilled;
  // Stack thread: the segments taken from mFilled, handed up from mNextProcessing on. A run
  // hands up frames for about kRxRunBudget and then queues the rest behind what came
  // meanwhile, so that a flood of frames never holds a client's command for longer.
  std::vector<RxSegment*> mProcessing;
  size_t mNextProcessing = 0;
  bool mRxRunQueued = false;
  SpinFlag mQueueFlag;
  Stack::EthernetProtocol* mEthernet = nullptr;
  std::vector<Stack::Packet> mStaging;
  std::vector<Stack::Packet> mSendQueue;
  std::atomic<uint32_t> mPendingBytes{0};
  SpinFlag mSendFlag;
};

}  // namespace Calverin
