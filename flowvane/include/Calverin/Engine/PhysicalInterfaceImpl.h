#pragma once

#include <Calverin/InterfaceDescriptor.h>
#include <Calverin/MACAddress.h>
#include <Calverin/Engine/MasterTokenBucket.h>
#include <Calverin/PortLocalCPUConfig.h>
#include <Calverin/Engine/SpinFlag.h>
#include <Calverin/Stack/Packet.h>
#include <Calverin/Engine/ThreadWaker.h>
#include <Calverin/Engine/TxPacket.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <set>
#include <string>
#include <vector>

namespace Calverin {

namespace Stack {
class PacketBufferFactory;
}
class PCAPBufferPool;
class RxBatch;
class RxSegmentPool;
class RxContext;
class RxQueue;
class TxBigLock;
class TxContext;
class TxLock;
class TxPacket;
class TxQueue;
struct RxSnapshot;
struct TxSnapshot;

// The common part of a physical interface, completed by a NIC back end: it
// owns the transmit and receive queues, runs their pinned packet threads,
// shares the line rate between the transmit threads (master bucket), keeps
// the account of the bandwidth streams reserve and prints the per-second
// statistics lines.
class PhysicalInterfaceImpl {
 public:
  using TimePoint = std::chrono::system_clock::time_point;
  using ThreadEntry = int (*)(void* interface, int core, uint32_t queue, TimePoint start);

  PhysicalInterfaceImpl(const PortLocalCPUConfig& cpuConfig, const InterfaceDescriptor& descriptor);
  virtual ~PhysicalInterfaceImpl();
  PhysicalInterfaceImpl(const PhysicalInterfaceImpl&) = delete;
  PhysicalInterfaceImpl& operator=(const PhysicalInterfaceImpl&) = delete;

  const PortLocalCPUConfig& getPortLocalCPUConfig() const { return mCPUConfig; }
  // The cores that other threads of the CPU plan share with this interface's packet
  // threads; set before start. Until then the cores that the interface's own plan names
  // more than once.
  void setSharedCores(std::set<int32_t> cores) { mSharedCores = std::move(cores); }
  // Whether a packet thread on `core` shares it with other threads and so backs off when
  // idle; an unpinned thread (-1) always does. A thread on a core of its own keeps polling.
  bool isCoreShared(int32_t core) const { return core < 0 || mSharedCores.count(core) != 0; }
  // What wakes the packet thread of a queue from an idle sleep; there from construction.
  ThreadWaker& getRxWaker(uint32_t queue) { return mRxWakers[queue]; }
  ThreadWaker& getTxWaker(uint32_t queue) { return mTxWakers[queue]; }
  // Whether the back end wakes its receive threads when frames arrive (wakeRxThread), so
  // that an idle one may sleep until then.
  virtual bool wakesReceiveThreads() const { return false; }
  // For a back end that hands a queue work from another thread; a queue without a thread
  // has nothing to wake.
  void wakeRxThread(uint32_t queue) {
    if (queue < mCPUConfig.rxcores.size()) mRxWakers[queue].notify();
  }
  void wakeTxThread(uint32_t queue) {
    if (queue < mCPUConfig.txcores.size()) mTxWakers[queue].notify();
  }
  // Builds the queues, then launches one receive thread per receive core and
  // then one transmit thread per transmit core, all with the start time t.
  virtual void start(TimePoint t);
  // Stops and joins the packet threads; only the first call after start acts.
  virtual void finalize();
  // For good, at shutdown before the ports go: streams send no more and received frames
  // are dropped, so that the ports' stacks fall quiet and their clean-ups do not wait behind
  // traffic. What the stacks still send (a DHCP release, a TCP reset) leaves as before.
  void quiesce() { mQuiesced.store(true, std::memory_order_release); }
  bool isQuiesced() const { return mQuiesced.load(std::memory_order_relaxed); }
  // Logs the statistics lines once every queue of a kind has a new snapshot.
  virtual void printStats();

  void addActiveTxQueue(TxBigLock& lock, TxQueue& queue);
  void removeActiveTxQueue(TxBigLock& lock, TxQueue& queue);
  // The contexts of a traffic port: round robin on a non-trunk interface,
  // fixed by the traffic interface's index on a trunk.
  TxContext& selectTxContext(uint32_t interfaceIndex);
  RxContext& selectRxContext(uint32_t interfaceIndex);
  std::vector<TxContext*> getTxContexts(uint32_t interfaceIndex);
  std::vector<RxContext*> getRxContexts(uint32_t interfaceIndex);
  // Steering of a traffic port's frames to a receive queue; nothing to do in software.
  virtual void registerFlowvanePort(uint16_t /*rxQueue*/, const MACAddress& /*mac*/) {}
  virtual void unregisterFlowvanePort(uint16_t /*rxQueue*/, const MACAddress& /*mac*/) {}
  // The buffers the traffic ports' stacks build packets in.
  virtual Stack::PacketBufferFactory& getPacketBufferFactory();
  PCAPBufferPool& getPCAPBufferPool() { return *mPCAPBufferPool; }
  RxSegmentPool& getRxSegmentPool(int rxQueue, int worker);

  SpinFlag& getTxBigMutex(uint32_t queue);
  SpinFlag& getTxMutex(uint32_t queue);
  SpinFlag& getRxMutex(uint32_t queue);
  TxQueue& getTxQueue(uint32_t queue) { return *mTxQueues.at(queue); }
  RxQueue& getRxQueue(uint32_t queue) { return *mRxQueues.at(queue); }
  size_t getTxQueueCount() const { return mTxQueues.size(); }
  size_t getRxQueueCount() const { return mRxQueues.size(); }

  int32_t getInterfaceType() const { return mDescriptor.type; }
  uint32_t getInterfaceCount() const { return static_cast<uint32_t>(mDescriptor.configs.size()); }
  bool isTrunk() const { return mDescriptor.type == 0; }
  bool isNonTrunk() const { return mDescriptor.type == 1; }
  virtual bool isVirtual() const { return false; }
  virtual int getLinkStatus() const = 0;
  virtual uint64_t getLinkSpeed() const = 0;  // bits per second
  uint64_t getMaximumSpeed() const;
  // The stream bandwidth account, bits per nanosecond; it only reports.
  void allocateBandwidth(double bitsPerNanosecond);
  void deallocateBandwidth(double bitsPerNanosecond);
  bool isOverallocated();
  virtual uint32_t getMaximumFrameSize() const = 0;
  const std::string& getName() const { return mName; }
  const std::string& getNetworkInterfaceName() const { return mDescriptor.name; }
  virtual MACAddress getMAC() const = 0;
  virtual bool getCombineL4ChecksumTxTimestampSupport() const = 0;
  virtual uint32_t getNumberOfVLANsSupported() const = 0;
  int32_t getNumaNode() const { return static_cast<int32_t>(mCPUConfig.node); }
  int32_t getInterfaceOffset() const { return static_cast<int32_t>(mDescriptor.offset); }
  MasterTokenBucket& getMasterTokenBucket() { return mMasterTokenBucket; }
  bool isStarted() const { return mStarted; }
  bool isFinalized() const { return mFinalized.load(std::memory_order_acquire); }

  // Transmit threads only, with the queue's TxLock held.
  void send_later_stack(TxLock& lock, uint32_t queue, Stack::Packet& packet, int vlan,
                        TxSnapshot& snapshot, TimePoint now);
  void send_later(TxLock& lock, uint32_t queue, TxPacket& packet, TxSnapshot& snapshot, TimePoint now) {
    // Inline for the frame that needs neither checksums nor a trunk tag: streams send most so.
    if (!packet.hasOffloadWork() && (!isTrunk() || !packet.hasTagRoom())) {
      do_send_later(lock, queue, packet, snapshot, now);
    } else {
      send_later_prepared(lock, queue, packet, snapshot, now);
    }
  }
  void send_later_n(TxLock& lock, uint32_t queue, TxPacket& packet, TxSnapshot& snapshot,
                    TimePoint now);
  // A run of a stream's frames built in place (StreamPacket::build_in_place): `count` (up
  // to kMaxClaimed) of the back end's buffers that hold the frame of `key`, into buffers[];
  // answers count, or 0 when the run must go through send_later (a trunk tag to splice in,
  // no buffer free, a back end that copies what it is handed anyway). send_claimed then
  // queues them, built.
  static constexpr unsigned kMaxClaimed = 32;  // a burst
  unsigned claim_frame_buffers(TxLock& lock, uint32_t queue, const TxPacket& frame, uint64_t key,
                               uint8_t** buffers, unsigned count) {
    if (!mBuildsInPlace || (isTrunk() && frame.hasTagRoom()) || count > kMaxClaimed) return 0;
    return do_claim_frame_buffers(lock, queue, frame, key, buffers, count);
  }
  virtual void send_claimed(TxLock&, uint32_t, unsigned, TxSnapshot&, TimePoint) {}
  // Makes the buffers that claim_frame_buffers hands out, on the calling thread and without
  // the queue's locks (whoever starts a stream): the transmit thread would otherwise make them
  // at its first claim, between a stream's first frame and its second.
  void prepare_frame_buffers(uint32_t queue) {
    if (mBuildsInPlace) do_prepare_frame_buffers(queue);
  }
  // A run of up to kMaxClaimed frames of `size` bytes, each complete in a buffer of the
  // stream's own, queued in one call: a back end that copies every frame out anyway saves
  // the call per frame. Only where takesFrameRuns says so (no trunk tag to splice in).
  bool takesFrameRuns(const TxPacket& frame) const {
    return mTakesFrameRuns && !(isTrunk() && frame.hasTagRoom());
  }
  void send_later_run(TxLock& lock, uint32_t queue, const uint8_t* const* frames, uint16_t size, unsigned count,
                      TxSnapshot& snapshot, TimePoint now) {
    do_send_later_run(lock, queue, frames, size, count, snapshot, now);
  }
  virtual void flush(uint32_t queue, TxSnapshot& snapshot) = 0;

  static int RunRxThread(void* interface, int core, uint32_t queue, TimePoint start);
  static int RunTxThread(void* interface, int core, uint32_t queue, TimePoint start);
  void run_rx_thread(int core, uint32_t queue, TimePoint start);
  void run_tx_thread(int core, uint32_t queue, TimePoint start);

  // The back end's part.
  virtual void do_receive_batch(uint32_t queue, RxBatch& batch, RxSnapshot& snapshot, TimePoint now) = 0;
  virtual void do_send_later_stack(TxLock& lock, uint32_t queue, Stack::Packet& packet, int vlan,
                                   TxSnapshot& snapshot, TimePoint now) = 0;
  virtual void do_send_later(TxLock& lock, uint32_t queue, TxPacket& packet, TxSnapshot& snapshot,
                             TimePoint now) = 0;
  virtual void do_send_later_n(TxLock& lock, uint32_t queue, TxPacket& packet, TxSnapshot& snapshot,
                               TimePoint now) = 0;
  // None unless the back end says so (setBuildsInPlace): one that copies each frame out
  // gains nothing by it.
  virtual unsigned do_claim_frame_buffers(TxLock&, uint32_t, const TxPacket&, uint64_t, uint8_t**, unsigned) {
    return 0;
  }
  virtual void do_prepare_frame_buffers(uint32_t) {}
  void setBuildsInPlace(bool inPlace) { mBuildsInPlace = inPlace; }
  // None unless the back end says so (setTakesFrameRuns).
  virtual void do_send_later_run(TxLock&, uint32_t, const uint8_t* const*, uint16_t, unsigned, TxSnapshot&,
                                 TimePoint) {}
  void setTakesFrameRuns(bool takes) { mTakesFrameRuns = takes; }

 public:
  bool buildsInPlace() const { return mBuildsInPlace; }

 protected:
  virtual void get_nic_stats(RxSnapshot& rx, TxSnapshot& tx) = 0;
  virtual void launch_thread(ThreadEntry entry, void* argument, int core, uint32_t queue,
                             TimePoint start) = 0;
  virtual void join_threads() = 0;
  virtual void enterActiveState() {}
  virtual void enterIdleState() {}

 private:
  template <typename Send>
  void send_with_trunk_tag(TxPacket& packet, Send send);
  // send_later for a frame with checksums to compute or a trunk tag to splice in.
  void send_later_prepared(TxLock& lock, uint32_t queue, TxPacket& packet, TxSnapshot& snapshot, TimePoint now);

  InterfaceDescriptor mDescriptor;
  PortLocalCPUConfig mCPUConfig;
  std::set<int32_t> mSharedCores;
  std::unique_ptr<ThreadWaker[]> mRxWakers;
  std::unique_ptr<ThreadWaker[]> mTxWakers;
  std::string mName;
  alignas(128) bool mStarted = false;
  bool mBuildsInPlace = false;  // read per run of frames, beside mStarted
  bool mTakesFrameRuns = false;
  std::unique_ptr<PCAPBufferPool> mPCAPBufferPool;
  std::atomic<bool> mFinalized{false};
  std::atomic<bool> mQuiesced{false};
  alignas(128) std::vector<std::unique_ptr<RxQueue>> mRxQueues;
  alignas(128) std::vector<std::unique_ptr<TxQueue>> mTxQueues;
  std::atomic<int32_t> mActiveTxQueues{0};
  alignas(128) MasterTokenBucket mMasterTokenBucket;
  alignas(128) SpinFlag mBandwidthFlag;
  double mAvailableBandwidth = 0;
  alignas(128) std::atomic<uint32_t> mNextTxQueue{0};
  alignas(128) std::atomic<uint32_t> mNextRxQueue{0};
};

}  // namespace Calverin
