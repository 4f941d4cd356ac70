/*
 * Connects one user's protocol stack to the engine's packet path for a FlowvaneInterface. On the
 * receive side, packet threads call process_unicast, process_multicast or process_offered under
 * the port's lock. Matching frames are packed into RxSegments from a pool and queued in mFilled,
 * and process_rx on the stack thread swaps that queue out and feeds each frame to the Ethernet
 * layer. On the transmit side, the L1 push function calls sendPacket, which stages a burst and
 * then either sends it from the stack thread or moves it to mSendQueue, which consume_impl
 * empties. finalize must run before destruction. An attached RxAddressIndex mirrors the port's
 * IPv4 address and joined link groups.
 */
#include <Calverin/Engine/FlowvanePortImpl.h>

#include <Calverin/Engine/EraseListed.h>
#include <Calverin/Engine/FlowvaneInterfaceImpl.h>
#include <Calverin/LogLimiter.h>
#include <Calverin/Logging/LogHelper.h>
#include <Calverin/Logging/LogText.h>
#include <Calverin/Engine/PhysicalInterfaceImpl.h>
#include <Calverin/Engine/RxContext.h>
#include <Calverin/Engine/RxPacketGroup.h>
#include <Calverin/Stack/EthernetProtocol.h>
#include <Calverin/Stack/PacketBuffer.h>
#include <Calverin/Stack/ReceivedBytes.h>
#include <Calverin/Engine/Stream.h>
#include <Calverin/Engine/TxBigLock.h>
#include <Calverin/Engine/TxContext.h>
#include <Calverin/Engine/TxLock.h>
#include <Calverin/Engine/ThreadWaker.h>

#include <algorithm>
#include <cassert>
#include <cstring>
#include <typeindex>

namespace Calverin {
namespace {

Stack::ProtocolStackConfig MakeStackConfig(const PhysicalInterfaceImpl& engine) {
  Stack::ProtocolStackConfig config;
  const int32_t node = engine.getNumaNode();
  // NUMA node 1 selects worker pool 1; any other node value selects pool 0.
  config.workerPool = node == 1 ? 1 : 0;  // the scheduler knows pools 0 and 1
  return config;
}

uint16_t TableIndex(unsigned short port) {
  // Swaps the two bytes so that the host-order port lands on the slot that accepts reads by
  // copying the header's bytes raw on a little-endian host; for example, port 53 (0x0035) maps to
  // 0x3500.
  return static_cast<uint16_t>(((port & 0xFF) << 8) | (port >> 8));
}

// Rate-limits the per-frame failure warnings from process_rx_segment, shared across all ports.
LogLimiter gDrainFailureLog;

}  // namespace

FlowvanePortImpl::FlowvanePortImpl(FlowvaneInterface& interface, const std::string& userName)
    : mUserName(userName),
      mInterface(dynamic_cast<FlowvaneInterfaceImpl&>(interface)),
      mPhysicalInterface(mInterface.getEngine()),
      mTxContext(mInterface.selectTxContext(*this)),
      mRxContext(mInterface.selectRxContext(*this)),
      mStack(MakeStackConfig(mPhysicalInterface)),
      mUDPPorts(new std::array<uint8_t, 65536>{}),
      mSegmentPool(mPhysicalInterface.getRxSegmentPool(static_cast<int>(mRxContext.getQueueId()),
                                                       mStack.getScheduler().getWorkerIndex())) {
  mCandidates.reserve(RxPacketGroup::kCapacity);
  mOffered.reserve(RxPacketGroup::kCapacity);
  Stack::Scheduler& scheduler = mStack.getScheduler();
  // A stopped scheduler makes construction throw before any setup closure is dispatched.
  if (scheduler.stopped()) CALVERIN_STACK_THROW0(Stack::Scheduler::Stopped);
  // The L1 session is built on the stack thread, and .get() blocks until it exists. Its push
  // function routes every outgoing packet to sendPacket.
  mL1 = scheduler
            .do_dispatch([this](Stack::Internal in) {
              auto l1 = Stack::L1Protocol::Create(in, mStack);
              l1->mPushFunction = [this](Stack::Internal inner, Stack::Packet& packet) { sendPacket(inner, packet); };
              return l1;
            })
            .get();
  mEthernet = scheduler
                  .do_dispatch([this](Stack::Internal in) {
                    // An Ethernet protocol already in the stack is reused; otherwise a new one is
                    // created above mL1 and entered into the stack under L1 with key 0.
                    if (auto* existing = mStack.findProtocol<Stack::EthernetProtocol>(in)) return existing;
                    auto ethernet = std::make_shared<Stack::EthernetProtocol>(in, *mL1);
                    mStack.enter<Stack::L1Protocol>(ethernet, 0);
                    return ethernet.get();
                  })
                  .get();
  scheduler.setPacketBufferFactory(mInterface.getPacketBufferFactory());
  // Flow control for the stack: it may send only while hasSendTokens reports room.
  mStack.mHasTokens = [this](std::chrono::steady_clock::time_point) { return hasSendTokens(); };
  mStack.mListener = this;
}

FlowvanePortImpl::~FlowvanePortImpl() {
  // finalize must already have run, so the stack is finalized and no segment is still held.
  assert(mFinalized.load() && "mFinalized");
  // The stack goes before mL1 (declared first): its layers leave the bottom
  // session while that still exists.
}

void FlowvanePortImpl::finalize() {
  assert(!mFinalized.load() && "!mFinalized");
  Stack::Scheduler& scheduler = mStack.getScheduler();
  // With a stopped scheduler nothing can drain, so only the scheduler stop and the segment return
  // below run.
  if (!scheduler.stopped()) {
    // Drains posted before this closure run first: the stack thread keeps order. What they
    // took and left for a later run goes up now, before the stack goes.
    try {
      scheduler
          .do_dispatch([this](Stack::Internal in) {
            process_taken(in);
            mStack.finalize(in);
          })
          .get();
    } catch (const std::exception& e) {
      FV_LOG(WARNING) << "FlowvanePort " << Logging::LogText(mUserName) << ": finalising the stack failed: " << e.what();
    }
  }
  scheduler.stopScheduler();
  // Segments that no drain will take any more go back to the pool.
  for (size_t i = mNextProcessing; i < mProcessing.size(); ++i) mSegmentPool.deallocate(mProcessing[i]);
  mProcessing.clear();
  mNextProcessing = 0;
  for (RxSegment* segment : mFilled) mSegmentPool.deallocate(segment);
  mFilled.clear();
  // Set last, so the destructor's assert sees a completed finalize.
  mFinalized.store(true, std::memory_order_seq_cst);
}

uint32_t FlowvanePortImpl::getTxQueueId() const { return mTxContext.getQueueId(); }

uint32_t FlowvanePortImpl::getVLANId() const {
  if (mInterface.isUntagged()) return 0;
  // A tagged port's VLAN id is portIndex + offset + 2; for example, port 0 with offset 0 gets 2.
  return mInterface.getPortIndex() + mInterface.getOffset() + 2;
}

FlowvaneInterface& FlowvanePortImpl::getFlowvaneInterface() { return mInterface; }

void FlowvanePortImpl::setMac(MACAddress mac) {
  uint64_t fast = 0;
  std::memcpy(&fast, mac.data(), 6);
  mMAC.store(fast, std::memory_order_relaxed);
  mEthernet->setLocalMAC(Stack::External(), mac);
}

MACAddress FlowvanePortImpl::getMac() const {
  const uint64_t fast = mMAC.load(std::memory_order_relaxed);
  MACAddress::Bytes bytes;
  std::memcpy(bytes.data(), &fast, 6);
  return MACAddress(bytes);
}

uint32_t FlowvanePortImpl::getMaximumFrameSize() const {
  const uint32_t size = mPhysicalInterface.getMaximumFrameSize();
  // On a trunk the size is 4 bytes smaller, so 1518 becomes 1514.
  return mPhysicalInterface.isTrunk() ? size - 4 : size;
}

// Capped at 4, whatever the interface reports.
uint32_t FlowvanePortImpl::getMaxSupportedVLANs() { return std::min<uint32_t>(mInterface.getNumberOfVLANsSupported(), 4); }

void FlowvanePortImpl::addStream(TxBigLock& lock, Stream& stream) {
  assert(std::find(mStreams.begin(), mStreams.end(), &stream) == mStreams.end() &&
         "std::find(mStreams.begin(), mStreams.end(), &stream) == mStreams.end()");
  // The port keeps its own list for stopStreams, and the transmit context receives the stream
  // under the caller's big lock.
  mStreams.push_back(&stream);
  mTxContext.addStream(lock, stream);
}

void FlowvanePortImpl::removeStream(TxBigLock& lock, Stream& stream) {
  EraseListed(mStreams, &stream);
  mTxContext.removeStream(lock, stream);
}

void FlowvanePortImpl::stopStreams() {
  // Stops all of this port's streams under one lock on its transmit queue.
  TxLock lock(mPhysicalInterface, mTxContext.getQueueId());
  for (Stream* stream : mStreams) stream->stop(lock);
}

void FlowvanePortImpl::onAddedUDP(unsigned short port) {
  FV_LOG(INFO) << "FlowvanePort: add filter for UDP port " << port;
  // The table holds a flag, not a count, so the latest add or remove decides a port's state.
  // Writes happen under the port lock, which packet threads also hold while accepts reads the
  // table.
  Lock lock(*this);
  (*mUDPPorts)[TableIndex(port)] = 1;
}

void FlowvanePortImpl::onRemovedUDP(unsigned short port) {
  FV_LOG(INFO) << "FlowvanePort: remove filter for UDP port " << port;
  Lock lock(*this);
  (*mUDPPorts)[TableIndex(port)] = 0;
}

bool FlowvanePortImpl::isUDPPortOpen(unsigned short port) {
  Lock lock(*this);
  return (*mUDPPorts)[TableIndex(port)] != 0;
}

void FlowvanePortImpl::onIPv4Address(const IPv4Address& address) {
  uint32_t wire;
  // The address bytes are copied raw in their given order, not converted to a host integer.
  std::memcpy(&wire, address.bytes().data(), 4);
  std::lock_guard<SpinFlag> guard(mIndexFlag);
  // Lock order in every method here is mIndexFlag first, then the index's lock. An unchanged
  // address does nothing.
  if (wire == mIndexedIPv4) return;
  // Without an index only the stored value changes, and attach_index registers it later.
  if (mIndex) {
    RxAddressIndex::Lock lock(*mIndex);
    mIndex->removeIPv4(lock, mIndexedIPv4, *this);
    mIndex->addIPv4(lock, wire, *this);
  }
  mIndexedIPv4 = wire;
}

void FlowvanePortImpl::onJoinedLinkGroup(const MACAddress& group) {
  uint64_t mac = 0;
  std::memcpy(&mac, group.data(), 6);
  std::lock_guard<SpinFlag> guard(mIndexFlag);
  // Joins are counted per group, and only the first join reaches the index; joining twice and
  // leaving once keeps the entry.
  if (++mIndexedGroups[mac] != 1 || !mIndex) return;
  RxAddressIndex::Lock lock(*mIndex);
  mIndex->addGroup(lock, mac, *this);
}

void FlowvanePortImpl::onLeftLinkGroup(const MACAddress& group) {
  uint64_t mac = 0;
  std::memcpy(&mac, group.data(), 6);
  std::lock_guard<SpinFlag> guard(mIndexFlag);
  const auto it = mIndexedGroups.find(mac);
  // Leaving a group that was never joined is ignored, and the index entry goes only when the count
  // reaches zero.
  if (it == mIndexedGroups.end() || --it->second > 0) return;
  mIndexedGroups.erase(it);
  if (!mIndex) return;
  RxAddressIndex::Lock lock(*mIndex);
  mIndex->removeGroup(lock, mac, *this);
}

void FlowvanePortImpl::attach_index(RxAddressIndex& index) {
  std::lock_guard<SpinFlag> guard(mIndexFlag);
  assert(!mIndex && "!mIndex");
  RxAddressIndex::Lock lock(index);
  // Replays the current address and every joined group under both locks, so no change can slip in
  // between the replay and the setting of mIndex.
  index.addIPv4(lock, mIndexedIPv4, *this);
  for (const auto& group : mIndexedGroups) index.addGroup(lock, group.first, *this);
  mIndex = &index;
}

void FlowvanePortImpl::detach_index() {
  std::lock_guard<SpinFlag> guard(mIndexFlag);
  if (!mIndex) return;
  RxAddressIndex::Lock lock(*mIndex);
  mIndex->removeIPv4(lock, mIndexedIPv4, *this);
  // Removes what attach_index and the callbacks added, but keeps the port's own records for a
  // later attach.
  for (const auto& group : mIndexedGroups) mIndex->removeGroup(lock, group.first, *this);
  mIndex = nullptr;
}

bool FlowvanePortImpl::accepts(const RxPacket& entry) const {
  if (entry.mPacketInfo.mFlags & PacketInfo::UDP) {
    // For UDP, the destination port is bytes 2-3 of the L4 header, so a frame that ends before
    // them is rejected.
    const unsigned at = entry.mPacketInfo.mL4Offset + 2u;
    if (entry.mLength < at + 2) return false;
    uint16_t index;
    std::memcpy(&index, entry.mData + at, 2);  // as it stands in the header
    // Looked up in header byte order, matching the slot that TableIndex fills.
    if (!(*mUDPPorts)[index]) return false;
  }
  // A frame larger than a whole segment cannot be handed over.
  return entry.mLength <= RxSegment::kBufferSize;
}

void FlowvanePortImpl::select_candidates(const RxPacketGroup& group, bool unicast) {
  const uint64_t mac = mMAC.load(std::memory_order_relaxed);
  for (const RxPacket& entry : group) {
    // A unicast frame must carry exactly this port's MAC as its destination; multicast frames skip
    // this test and face only accepts.
    if (unicast && (entry.mLength < 6 || std::memcmp(entry.mData, &mac, 6) != 0)) continue;
    if (accepts(entry)) mCandidates.push_back(&entry);
  }
}

void FlowvanePortImpl::put_filled(RxSegment* segment, bool& wake) {
  std::lock_guard<SpinFlag> guard(mQueueFlag);
  // Only a put into an empty queue asks for a wake. A non-empty queue has not been swapped out
  // yet, so an earlier drain will take this segment too.
  if (mFilled.empty()) wake = true;
  mFilled.push_back(segment);
}

void FlowvanePortImpl::hand_off() {
  if (mCandidates.empty()) return;
  // If the pool is empty at the start, every candidate is dropped.
  RxSegment* segment = mSegmentPool.allocate();
  bool wake = false;
  if (segment) {
    for (const RxPacket* candidate : mCandidates) {
      // A full segment is queued and a fresh one taken, so candidates keep their order across
      // segments.
      if (!segment->fits(candidate->mLength)) {
        put_filled(segment, wake);
        segment = mSegmentPool.allocate();
        if (!segment) break;  // the rest is dropped; the pool counted the failure
      }
      segment->add(*candidate);
    }
    if (segment) put_filled(segment, wake);
  }
  // Cleared in every case, so the next batch starts empty.
  mCandidates.clear();
  if (wake) {
    // The drain is posted to the stack thread, and the packet thread does not wait for it.
    mStack.getScheduler().dispatchImpl([this](Stack::Internal in) { process_rx(in); });
  }
}

void FlowvanePortImpl::process_unicast(Lock&, const RxPacketGroup& group, TimePoint) {
  assert(!mFinalized.load(std::memory_order_relaxed) && "!mFinalized");
  // A port whose MAC is still zero, never set, takes no frames.
  if (mMAC.load(std::memory_order_relaxed) == 0) return;
  select_candidates(group, true);
  hand_off();
}

void FlowvanePortImpl::process_multicast(Lock&, const RxPacketGroup& group, TimePoint) {
  assert(!mFinalized.load(std::memory_order_relaxed) && "!mFinalized");
  if (mMAC.load(std::memory_order_relaxed) == 0) return;
  select_candidates(group, false);
  hand_off();
}

void FlowvanePortImpl::process_offered(Lock&, TimePoint) {
  assert(!mFinalized.load(std::memory_order_relaxed) && "!mFinalized");
  // Offered frames are filtered only by accepts, since the index already chose them by address.
  if (mMAC.load(std::memory_order_relaxed) != 0) {
    for (const RxPacket* entry : mOffered)
      if (accepts(*entry)) mCandidates.push_back(entry);
    hand_off();
  }
  // Cleared even when the MAC is unset, because gather_offers adds a port to mOfferedTo only while
  // its mOffered is empty.
  mOffered.clear();
}

void FlowvanePortImpl::process_rx(Stack::Internal in) noexcept {
  // The run stops after the first segment that finishes past the budget, so it can overshoot by
  // one segment's work.
  const auto until = std::chrono::steady_clock::now() + kRxRunBudget;
  for (;;) {
    if (mNextProcessing == mProcessing.size()) {
      mProcessing.clear();
      mNextProcessing = 0;
      std::lock_guard<SpinFlag> guard(mQueueFlag);
      if (mFilled.empty()) return;
      // A swap takes everything filled so far in one step under the queue lock, and the segments
      // are then worked on without it.
      mFilled.swap(mProcessing);
    }
    process_next_taken(in);
    if (std::chrono::steady_clock::now() >= until) break;
  }
  // Time is up. Frames left here, or filled since the last swap (whose hand-off's run may have
  // been this one), go behind the tasks given meanwhile, in one run queued at a time.
  if (mNextProcessing == mProcessing.size()) {
    std::lock_guard<SpinFlag> guard(mQueueFlag);
    if (mFilled.empty()) return;
  }
  // mRxRunQueued is read and written only on the stack thread, so at most one continuation run
  // waits at a time.
  if (mRxRunQueued) return;
  mRxRunQueued = true;
  mStack.getScheduler().dispatchImpl([this](Stack::Internal inner) {
    mRxRunQueued = false;
    process_rx(inner);
  });
}

void FlowvanePortImpl::process_next_taken(Stack::Internal in) {
  // The index advances before processing, and the segment returns to the pool whether it was
  // processed or not.
  RxSegment* const segment = mProcessing[mNextProcessing++];
  // A quiesced interface drops what was queued for the stack before, too.
  if (!mPhysicalInterface.isQuiesced()) process_rx_segment(in, *segment);
  mSegmentPool.deallocate(segment);
}

void FlowvanePortImpl::process_taken(Stack::Internal in) {
  while (mNextProcessing < mProcessing.size()) process_next_taken(in);
  mProcessing.clear();
  mNextProcessing = 0;
}

void FlowvanePortImpl::process_rx_segment(Stack::Internal in, const RxSegment& segment) {
  // One timestamp serves every frame of the segment.
  const auto now = std::chrono::system_clock::now();
  const RxPacketGroup& group = segment.getGroup();
  for (const RxPacket* entry = group.begin(); entry != group.end(); ++entry) {
    // Prefetches the next frame's bytes while this one goes up the stack.
    if (entry + 1 != group.end()) __builtin_prefetch((entry + 1)->mData);
    const Stack::ReceivedBytes data(entry->mData, entry->mLength, now);
    try {
      mEthernet->mPopFunction(in, *mL1, data);
    } catch (const std::exception& e) {
      // One frame's failure must not cost the rest of the segment.
      if (LogLimiter::Allow(gDrainFailureLog)) {
        FV_LOG(WARNING) << "FlowvanePort " << Logging::LogText(mUserName) << ": a received frame failed: " << e.what();
      }
    }
  }
}

void FlowvanePortImpl::sendPacket(Stack::Internal, Stack::Packet& packet) {
  // Bytes count as pending from staging until consume_impl or a direct send takes them;
  // hasSendTokens reads this total.
  mPendingBytes.fetch_add(static_cast<uint32_t>(packet.size()));
  const Stack::PacketBuffer* buffer = packet.getPacketBuffer();
  // A burst ends at a packet without a buffer or at the last index of its buffer group. With group
  // size 3, indices 0 and 1 stay staged, and index 2 moves all three on.
  const bool endsBurst = !buffer || buffer->mGroupIndex + 1 == buffer->mGroupSize;
  mStaging.push_back(std::move(packet));
  if (!endsBurst) return;
  if (mTxContext.sendsFromStackThread()) {
    bool queued;
    {
      std::lock_guard<SpinFlag> guard(mSendFlag);
      queued = !mSendQueue.empty();
    }
    // Only this thread adds to the queue: found empty, it stays so, and nothing of this
    // port goes before the burst.
    if (!queued) {
      // The direct send returns the bytes it took, and whatever it leaves in mStaging goes to the
      // queue below.
      mPendingBytes.fetch_sub(mTxContext.send_from_stack_thread(mStaging));
      if (mStaging.empty()) return;
    }
  }
  bool becameReady;
  {
    std::lock_guard<SpinFlag> guard(mSendFlag);
    // The port is put on the ready list only when its queue goes from empty to non-empty.
    becameReady = mSendQueue.empty();
    if (becameReady) {
      mSendQueue.swap(mStaging);
    } else {
      for (Stack::Packet& staged : mStaging) mSendQueue.push_back(std::move(staged));
    }
    mStaging.clear();
  }
  // Only the transmit thread empties the queue, after taking the port off the ready list: a
  // queue found empty here is on no list.
  if (becameReady) mTxContext.markReady(*this);
  mTxContext.getWaker().notify();  // a transmit thread sleeping on a shared core
}

bool FlowvanePortImpl::hasSendTokens() const {
  // Both counts are compared as signed 32-bit values. With 3000 pending and 1000 in the context,
  // sending is allowed only while kSendLimit exceeds 4000.
  const int32_t pending = static_cast<int32_t>(mPendingBytes.load(std::memory_order_relaxed));
  const int32_t inContext = static_cast<int32_t>(mTxContext.getSendBufferSize());
  return pending + inContext < kSendLimit;
}

uint32_t FlowvanePortImpl::consume_impl(TxLock&, std::vector<Stack::Packet>& out, TimePoint) {
  uint32_t bytes = 0;
  {
    std::lock_guard<SpinFlag> guard(mSendFlag);
    // The whole queue is taken at once. The caller's TxLock guards the transmit side, and
    // mSendFlag guards against a concurrent sendPacket.
    for (Stack::Packet& packet : mSendQueue) {
      bytes += static_cast<uint32_t>(packet.size());
      out.push_back(std::move(packet));
    }
    mSendQueue.clear();
  }
  // The transmit context counts these bytes as its own from here on.
  mPendingBytes.fetch_sub(bytes);
  return bytes;
}

}  // namespace Calverin
