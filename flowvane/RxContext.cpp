/*
 * Delivers the packet groups received for one traffic interface on a receive queue to its dumps,
 * ports, counters, group sinks and triggers. Each add method registers the context as active with
 * its queue if it was idle before the addition. Each remove method unregisters it if it is idle
 * after the removal. All of these run under the queue's RxLock. For each batch, process_batch
 * walks the used hash groups, then the unhashed group, then hands the whole batch to the triggers.
 */
#include <Calverin/Engine/RxContext.h>

#include <Calverin/Engine/EraseListed.h>
#include <Calverin/Engine/FlowvanePortImpl.h>
#include <Calverin/Engine/InterfaceCounters.h>
#include <Calverin/Engine/PacketDump.h>
#include <Calverin/Engine/RxLock.h>
#include <Calverin/Engine/RxQueue.h>

#include <algorithm>
#include <cassert>

namespace Calverin {

// The trunk and non-trunk flags are always kept opposite to each other.
RxContext::RxContext(RxQueue& queue, unsigned queueId)
    : mQueue(queue), mQueueId(queueId), mNonTrunk(queue.isNonTrunk()), mTrunk(!mNonTrunk) {
  mPacketDumps.reserve(8);
}

void RxContext::addUser(RxLock& lock) {
  // The idle check comes before the increment, so registration happens only on the transition out
  // of idle; addActiveRxContext asserts against registering twice.
  if (isIdle()) mQueue.addActiveRxContext(lock, *this);
  ++mUsers;
}

void RxContext::removeUser(RxLock& lock) {
  // The count drops first so that isIdle sees the new value.
  --mUsers;
  assert(mUsers >= 0);
  if (isIdle()) mQueue.removeActiveRxContext(lock, *this);
}

void RxContext::addGroupSink(RxLock& lock, RxGroupSink& sink) {
  if (isIdle()) mQueue.addActiveRxContext(lock, *this);
  mSinks.push_back(&sink);
}

void RxContext::removeGroupSink(RxLock& lock, RxGroupSink& sink) {
  EraseListed(mSinks, &sink);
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
  EraseListed(mPacketDumps, &dump);
  if (isIdle()) mQueue.removeActiveRxContext(lock, *this);
}

// Ports do not count for activity: their owner registers a user first.
void RxContext::addFlowvanePort(RxLock& lock, FlowvanePort& port) {
  // The dynamic_cast to a reference throws std::bad_cast if the port is not a FlowvanePortImpl.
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

void RxContext::count(bool multicast, const RxPacketGroup& group, TimePoint now) {
  // With no counters attached, nothing is counted.
  if (!mCounters) return;
  InterfaceCounters::Lock lock(*mCounters);
  mCounters->count_group(lock, multicast, group, now);
}

void RxContext::deliver_others(RxLock& lock, int groupIndex, const RxPacketGroup& group, bool multicast,
                               TimePoint now) {
  // Dumps see each packet of the group before ports, counters and sinks handle it.
  offer_to_dumps(group);
  if (!mPorts.empty()) {
    if (multicast) {
      mPorts.process_multicast(group, now);
    } else {
      mPorts.process_unicast(group, now);
    }
  }
  count(multicast, group, now);
  // Sinks receive the hash group's slot index, or -1 for the unhashed group.
  for (RxGroupSink* sink : mSinks) sink->process_group(lock, groupIndex, group, multicast, now);
}

void RxContext::process_batch(RxLock& lock, const RxInterfaceBatch& batch, bool multicast, TimePoint now) {
  // Hashed groups go out in the order their slots were first used, and the unhashed group follows
  // with index -1.
  for (uint16_t used : batch.mTable.mUsed) deliver_others(lock, used, batch.mTable.mGroups[used], multicast, now);
  if (!batch.mUnhashed.empty()) deliver_others(lock, -1, batch.mUnhashed, multicast, now);
  mTriggers.process_batch(batch, now);
}

}  // namespace Calverin
