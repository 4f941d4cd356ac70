#include <Calverin/Engine/RxQueue.h>

#include <Calverin/Engine/FlowvanePortImpl.h>
#include <Calverin/Engine/InterfaceCounters.h>
#include <Calverin/Logging/LogHelper.h>
#include <Calverin/Engine/PacketDump.h>
#include <Calverin/Engine/PhysicalInterfaceImpl.h>
#include <Calverin/Engine/RxContext.h>
#include <Calverin/Engine/RxLock.h>

#include <algorithm>
#include <cassert>

namespace Calverin {

RxQueue::RxQueue(PhysicalInterfaceImpl& interface, unsigned queue,
                 const InterfaceDescriptor& descriptor)
    : mInterface(interface), mQueueId(queue), mNonTrunk(interface.isNonTrunk()) {
  if (mNonTrunk) {
    mContexts.push_back(std::make_unique<RxContext>(*this, queue));
    mRxContextsByInterfaceIndex[0] = mContexts.back().get();
    return;
  }
  if (!interface.isTrunk()) return;  // an unknown type has no traffic interfaces
  const unsigned count = static_cast<unsigned>(descriptor.configs.size());
  const unsigned threads = static_cast<unsigned>(interface.getPortLocalCPUConfig().rxcores.size());
  const unsigned perQueue = threads == 0 ? 0 : (count + threads - 1) / threads;
  FV_LOG(TRACE) << "RxQueue constructor for Trunk: num_interfaces=" << count
                << " num_interfaces_per_queue=" << perQueue << " num_rx_threads=" << threads
                << " queue_id=" << queue << " interface_index=" << queue;
  unsigned made = 0;
  for (unsigned n = queue; threads != 0 && n < count && made < perQueue; n += threads, ++made) {
    mContexts.push_back(std::make_unique<RxContext>(*this, queue));
    mRxContextsByInterfaceIndex[static_cast<int>(n)] = mContexts.back().get();
  }
}

RxQueue::~RxQueue() = default;

RxSegmentPool& RxQueue::getRxSegmentPool(int worker) {
  RxLock lock(*this);
  std::unique_ptr<RxSegmentPool>& pool = mSegmentPools[worker];
  if (!pool) pool = std::make_unique<RxSegmentPool>();
  return *pool;
}

void RxQueue::take_segment_statistics(RxSnapshot& snapshot) {
  RxLock lock(*this);
  for (auto& entry : mSegmentPools) {
    RxSegmentPool& pool = *entry.second;
    const uint64_t failures = pool.mAllocationFailures.exchange(0);
    snapshot.mSegmentFailuresTotal += failures;
    snapshot.mSegmentFailures += failures;
    snapshot.mSegmentAllocations += pool.mAllocations.exchange(0);
    snapshot.mSegmentFramesReturned += pool.mFramesReturned.exchange(0);
    snapshot.mSegmentBytesReturned += pool.mBytesReturned.exchange(0);
  }
}

RxContext& RxQueue::getRxContext(uint32_t index) {
  auto it = mRxContextsByInterfaceIndex.find(static_cast<int>(index));
  assert(it != mRxContextsByInterfaceIndex.end());
  return *it->second;
}

RxContext* RxQueue::findRxContext(uint32_t index) {
  auto it = mRxContextsByInterfaceIndex.find(static_cast<int>(index));
  return it == mRxContextsByInterfaceIndex.end() ? nullptr : it->second;
}

void RxQueue::addActiveRxContext(RxLock&, RxContext& context) {
  auto it = std::find(mActiveContexts.begin(), mActiveContexts.end(), &context);
  assert(it == mActiveContexts.end());
  (void)it;
  mActiveContexts.push_back(&context);
}

void RxQueue::removeActiveRxContext(RxLock&, RxContext& context) {
  auto it = std::find(mActiveContexts.begin(), mActiveContexts.end(), &context);
  assert(it != mActiveContexts.end());
  mActiveContexts.erase(it);
}

RxContext::RxContext(RxQueue& queue, unsigned queueId)
    : mQueue(queue), mQueueId(queueId), mNonTrunk(queue.isNonTrunk()), mTrunk(!mNonTrunk) {
  mPacketDumps.reserve(8);
}

void RxContext::addUser(RxLock& lock) {
  if (isIdle()) mQueue.addActiveRxContext(lock, *this);
  ++mUsers;
}

void RxContext::removeUser(RxLock& lock) {
  --mUsers;
  assert(mUsers >= 0);
  if (isIdle()) mQueue.removeActiveRxContext(lock, *this);
}

void RxContext::addGroupSink(RxLock& lock, RxGroupSink& sink) {
  if (isIdle()) mQueue.addActiveRxContext(lock, *this);
  mSinks.push_back(&sink);
}

void RxContext::removeGroupSink(RxLock& lock, RxGroupSink& sink) {
  auto it = std::find(mSinks.begin(), mSinks.end(), &sink);
  assert(it != mSinks.end());
  mSinks.erase(it);
  if (isIdle()) mQueue.removeActiveRxContext(lock, *this);
}

void RxContext::addTrigger(RxLock& lock, Trigger& trigger) {
  if (isIdle()) mQueue.addActiveRxContext(lock, *this);
  mTriggers.add_trigger(lock, trigger);
}

void RxContext::removeTrigger(RxLock& lock, Trigger& trigger) {
  mTriggers.remove_trigger(lock, trigger);
  if (isIdle()) mQueue.removeActiveRxContext(lock, *this);
}

void RxContext::addPacketDump(RxLock& lock, PacketDump& dump) {
  if (isIdle()) mQueue.addActiveRxContext(lock, *this);
  mPacketDumps.push_back(&dump);
}

void RxContext::removePacketDump(RxLock& lock, PacketDump& dump) {
  auto it = std::find(mPacketDumps.begin(), mPacketDumps.end(), &dump);
  assert(it != mPacketDumps.end() && "it != mPacketDumps.end()");
  mPacketDumps.erase(it);
  if (isIdle()) mQueue.removeActiveRxContext(lock, *this);
}

// Ports do not count for activity: their owner registers a user first.
void RxContext::addFlowvanePort(RxLock& lock, FlowvanePort& port) {
  mPorts.add_port(lock, dynamic_cast<FlowvanePortImpl&>(port));
}

void RxContext::removeFlowvanePort(RxLock& lock, FlowvanePort& port) {
  mPorts.remove_port(lock, dynamic_cast<FlowvanePortImpl&>(port));
}

void RxContext::offer_to_dumps(const RxPacketGroup& group) {
  for (PacketDump* dump : mPacketDumps) {
    for (const RxPacket& entry : group) dump->offer(entry.mData, entry.mLength, entry.mPacketInfo);
  }
}

void RxContext::deliver_common(int groupIndex, const RxPacketGroup& group, TimePoint now) {
  offer_to_dumps(group);
  mTriggers.process_group(groupIndex, group, now);
}

void RxContext::count(bool multicast, const RxPacketGroup& group, TimePoint now) {
  if (!mCounters) return;
  InterfaceCounters::Lock lock(*mCounters);
  mCounters->count_group(lock, multicast, group, now);
}

void RxContext::process_unicast_group(RxLock& lock, int groupIndex, const RxPacketGroup& group,
                                      TimePoint now) {
  deliver_common(groupIndex, group, now);
  if (!mPorts.empty()) mPorts.process_unicast(group, now);
  count(false, group, now);
  for (RxGroupSink* sink : mSinks) sink->process_group(lock, groupIndex, group, false, now);
}

void RxContext::process_multicast_group(RxLock& lock, int groupIndex, const RxPacketGroup& group,
                                        TimePoint now) {
  deliver_common(groupIndex, group, now);
  if (!mPorts.empty()) mPorts.process_multicast(group, now);
  count(true, group, now);
  for (RxGroupSink* sink : mSinks) sink->process_group(lock, groupIndex, group, true, now);
}

void RxContext::deliver_others(RxLock& lock, int groupIndex, const RxPacketGroup& group, bool multicast,
                               TimePoint now) {
  offer_to_dumps(group);
  if (!mPorts.empty()) {
    if (multicast) {
      mPorts.process_multicast(group, now);
    } else {
      mPorts.process_unicast(group, now);
    }
  }
  count(multicast, group, now);
  for (RxGroupSink* sink : mSinks) sink->process_group(lock, groupIndex, group, multicast, now);
}

void RxContext::process_unicast_batch(RxLock& lock, const RxInterfaceBatch& batch, TimePoint now) {
  for (uint16_t used : batch.mTable.mUsed) deliver_others(lock, used, batch.mTable.mGroups[used], false, now);
  if (!batch.mUnhashed.empty()) deliver_others(lock, -1, batch.mUnhashed, false, now);
  mTriggers.process_batch(batch, now);
}

void RxContext::process_multicast_batch(RxLock& lock, const RxInterfaceBatch& batch, TimePoint now) {
  for (uint16_t used : batch.mTable.mUsed) deliver_others(lock, used, batch.mTable.mGroups[used], true, now);
  if (!batch.mUnhashed.empty()) deliver_others(lock, -1, batch.mUnhashed, true, now);
  mTriggers.process_batch(batch, now);
}

RxLock::RxLock(RxQueue& queue) : SpinFlagLock(queue.getFlag()) {}
RxLock::RxLock(RxContext& context) : SpinFlagLock(context.getRxQueue().getFlag()) {}
RxLock::RxLock(PhysicalInterfaceImpl& interface, uint32_t queue)
    : SpinFlagLock(interface.getRxMutex(queue)) {}
RxLock::RxLock(PhysicalInterfaceImpl& interface, uint32_t queue, std::adopt_lock_t tag)
    : SpinFlagLock(interface.getRxMutex(queue), tag) {}

}  // namespace Calverin
