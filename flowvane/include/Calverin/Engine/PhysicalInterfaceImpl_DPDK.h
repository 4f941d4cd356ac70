/*
 * Declares the DPDK back end that fills in the engine's hooks: the start, receive and transmit
 * paths of PhysicalInterfaceImpl call the do_* and send_claimed overrides here, and these work on
 * the per-queue RxQueue_DPDK and TxQueue_DPDK objects in the two queue vectors. Receive steering
 * is kept as flow rules in two maps, one keyed by MAC address and one by VLAN id, which callers
 * can read but not change. The port id, device information and last link reading are kept in
 * members, beside one set of offload flags per direction.
 */
#pragma once

#include <Calverin/MACAddress.h>
#include <Calverin/Engine/CountedFlowRules.h>
#include <Calverin/Engine/PCAPWriter.h>
#include <Calverin/Engine/PacketBufferFactory_DPDK.h>
#include <Calverin/Engine/PhysicalInterfaceImpl.h>
#include <Calverin/Engine/RxQueue_DPDK.h>
#include <Calverin/Engine/TxQueue_DPDK.h>

#include <rte_ethdev.h>

#include <map>
#include <memory>
#include <thread>
#include <vector>

namespace Calverin {

// The back end of a NIC port driven through DPDK: brings DPDK up once per process,
// configures and starts the port with one receive queue per receive core and one
// transmit queue per transmit core, steers received frames to queues with flow
// rules, and serves the engine's receive, send, link and statistics calls.
// Any set-up failure ends the process (status 1).
class PhysicalInterfaceImpl_DPDK : public PhysicalInterfaceImpl {
 public:
  // The largest frame the port handles, Ethernet header included; kMTU and kDataRoomSize are set
  // against it.
  static constexpr uint32_t kMaximumFrameSize = 8192;
  // kMaximumFrameSize less the 14-byte Ethernet header: 8192 − 14 = 8178; mConfiguredMTU holds it
  // until start.
  static constexpr uint32_t kMTU = 8178;
  static constexpr uint16_t kDescriptors = 1024;
  // 128 bytes more than kMaximumFrameSize, so one buffer's data room holds the largest frame with
  // space to spare.
  static constexpr uint16_t kDataRoomSize = 8320;

  using MACFlowRules = CountedFlowRules<MACAddress>;
  using VLANFlowRules = CountedFlowRules<uint16_t>;

  PhysicalInterfaceImpl_DPDK(const PortLocalCPUConfig& cpuConfig, const InterfaceDescriptor& descriptor);
  ~PhysicalInterfaceImpl_DPDK() override;

  // A traffic port served by receive queue `queue` (non-trunk interfaces only steer).
  void registerFlowvanePort(uint16_t queue, const MACAddress& mac);
  void unregisterFlowvanePort(uint16_t queue, const MACAddress& mac);
  // Overrides the base's virtual getter without the override keyword; both accessors hand out the
  // same factory, the second typed as the DPDK one.
  Stack::PacketBufferFactory& getPacketBufferFactory() { return *mPacketBufferFactory; }
  PacketBufferFactory_DPDK& getPacketBufferFactory_DPDK() { return *mPacketBufferFactory; }

  int getLinkStatus() const override;
  uint64_t getLinkSpeed() const override;
  uint32_t getMaximumFrameSize() const override { return kMaximumFrameSize; }
  MACAddress getMAC() const override;
  bool getCombineL4ChecksumTxTimestampSupport() const override { return true; }
  void flush(uint32_t queue, TxSnapshot& snapshot) override;
  uint32_t getNumberOfVLANsSupported() const override { return 4095; }
  void do_receive_batch(uint32_t queue, RxBatch& batch, RxSnapshot& snapshot, TimePoint now) override;
  void do_send_later_stack(TxLock& lock, uint32_t queue, Stack::Packet& packet, int vlan,
                           TxSnapshot& snapshot, TimePoint now) override;
  void do_send_later(TxLock& lock, uint32_t queue, TxPacket& packet, TxSnapshot& snapshot,
                     TimePoint now) override;
  void do_send_later_n(TxLock& lock, uint32_t queue, TxPacket& packet, TxSnapshot& snapshot,
                       TimePoint now) override;
  // Reached only through claim_frame_buffers, so the back end has called setBuildsInPlace(true),
  // count is at most kMaxClaimed (32) and no trunk tag needs splicing; answering 0 sends the run
  // through send_later instead.
  unsigned do_claim_frame_buffers(TxLock& lock, uint32_t queue, const TxPacket& frame, uint64_t key,
                                  uint8_t** buffers, unsigned count) override;
  // Called after claim_frame_buffers answered a nonzero count for the same queue; count is that
  // answer.
  void send_claimed(TxLock& lock, uint32_t queue, unsigned count, TxSnapshot& snapshot, TimePoint now) override;
  void do_prepare_frame_buffers(uint32_t queue) override;
  void get_nic_stats(RxSnapshot& rx, TxSnapshot& tx) override;
  void launch_thread(ThreadEntry entry, void* argument, int core, uint32_t queue,
                     TimePoint start) override;
  void join_threads() override;

  void setMTU(unsigned mtu);
  unsigned getMTU() const;
  void addRxFlowEntry_MAC(uint16_t queue, const MACAddress& mac);
  void removeRxFlowEntry_MAC(uint16_t queue, const MACAddress& mac);
  void addRxFlowEntry_VLAN(uint16_t queue, uint16_t vlan);
  void removeRxFlowEntry_VLAN(uint16_t queue, uint16_t vlan);
  static rte_eth_link GetLinkInfoFast(uint16_t port);

  uint16_t getPortId() const { return static_cast<uint16_t>(mPortId); }
  const rte_eth_dev_info& getDeviceInfo() const { return mDeviceInfo; }
  const std::map<MACAddress, MACFlowRules::Entry>& getMACFlows() const { return mMACFlows.entries(); }
  const std::map<uint16_t, VLANFlowRules::Entry>& getVLANFlows() const { return mVLANFlows.entries(); }
  PCAPWriter* getDebugCapture() const { return mDebugCapture.get(); }
  // at() throws std::out_of_range for a queue number past the queues made.
  TxQueue_DPDK& getDPDKTxQueue(uint32_t queue) { return *mDPDKTxQueues.at(queue); }
  RxQueue_DPDK& getDPDKRxQueue(uint32_t queue) { return *mDPDKRxQueues.at(queue); }
  // The MTU configured at start: the largest frame less the Ethernet header, or the
  // device's maximum when that is lower.
  unsigned getConfiguredMTU() const { return mConfiguredMTU; }

 private:
  void createQueues(int socket);
  void configurePort();
  void openDebugCapture();
  void logCapabilities() const;
  std::string typeName() const;

  uint32_t mPortId = 0;
  rte_eth_dev_info mDeviceInfo{};
  // Mutable so that the const getters getLinkStatus and getLinkSpeed may store a fresh link
  // reading in it.
  mutable rte_eth_link mLinkInfo{};
  rte_eth_stats mPreviousStats{};
  std::unique_ptr<PacketBufferFactory_DPDK> mPacketBufferFactory;
  std::unique_ptr<PCAPWriter> mDebugCapture;
  // Receive and transmit members start on separate 64-byte boundaries, so the data receive threads
  // use and the data transmit threads use do not share a cache line.
  alignas(64) std::vector<std::unique_ptr<RxQueue_DPDK>> mDPDKRxQueues;
  MACFlowRules mMACFlows;
  VLANFlowRules mVLANFlows;
  bool mIsTrunk = false;
  bool mRxVLANStrip = false;
  bool mRxIPv4Checksum = false;
  bool mRxUDPChecksum = false;
  bool mRxTCPChecksum = false;
  alignas(64) std::vector<std::unique_ptr<TxQueue_DPDK>> mDPDKTxQueues;
  bool mTxVLANInsert = false;
  bool mTxIPv4Checksum = false;
  bool mTxUDPChecksum = false;
  bool mTxTCPChecksum = false;
  unsigned mConfiguredMTU = kMTU;
  std::atomic<bool> mStopping{false};
  std::vector<std::thread> mThreads;
};

}  // namespace Calverin
