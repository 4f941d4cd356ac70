#pragma once

#include <Calverin/Engine/FlowvanePortGroup.h>
#include <Calverin/Engine/RxBatch.h>
#include <Calverin/Engine/RxGroupSink.h>
#include <Calverin/Engine/TriggerGroup.h>

#include <chrono>
#include <cstdint>
#include <vector>

namespace Calverin {

class FlowvanePort;
class InterfaceCounters;
class PacketDump;
class RxGroupSink;
class RxLock;
class RxPacketGroup;
class RxQueue;
class Trigger;

// The receive side of one traffic interface on one receive queue: hands each
// delivered group to the packet dumps, the triggers that can match it, the
// addressed traffic ports and the interface's counters. Active, that is
// listed with its queue, while it has a user, a packet dump, a trigger or a
// group sink.
class RxContext {
 public:
  using TimePoint = std::chrono::system_clock::time_point;

  RxContext(RxQueue& queue, unsigned queueId);

  void addUser(RxLock& lock);
  void removeUser(RxLock& lock);
  void addGroupSink(RxLock& lock, RxGroupSink& sink);
  void removeGroupSink(RxLock& lock, RxGroupSink& sink);
  void addTrigger(RxLock& lock, Trigger& trigger);
  void removeTrigger(RxLock& lock, Trigger& trigger);
  void addPacketDump(RxLock& lock, PacketDump& dump);
  void removePacketDump(RxLock& lock, PacketDump& dump);
  // The port must be a FlowvanePortImpl (std::bad_cast otherwise) with its final MAC.
  void addFlowvanePort(RxLock& lock, FlowvanePort& port);
  void removeFlowvanePort(RxLock& lock, FlowvanePort& port);
  void setInterfaceCounters(RxLock& /*lock*/, InterfaceCounters* counters) { mCounters = counters; }

  // The groups of one receive batch for this interface, as the receive thread
  // delivers them: each group to the packet dumps, ports, counters and group
  // sinks, then the triggers given the whole side at once.
  void process_unicast_batch(RxLock& lock, const RxInterfaceBatch& batch, TimePoint now) {
    process_batch(lock, batch, false, now);
  }
  void process_multicast_batch(RxLock& lock, const RxInterfaceBatch& batch, TimePoint now) {
    process_batch(lock, batch, true, now);
  }

  RxQueue& getRxQueue() { return mQueue; }
  unsigned getQueueId() const { return mQueueId; }
  int32_t getUsers() const { return mUsers; }

 private:
  bool isIdle() const {
    return mUsers == 0 && mSinks.empty() && mPacketDumps.empty() && mTriggers.empty();
  }
  void process_batch(RxLock& lock, const RxInterfaceBatch& batch, bool multicast, TimePoint now);
  void offer_to_dumps(const RxPacketGroup& group);
  // Everyone but the triggers.
  void deliver_others(RxLock& lock, int groupIndex, const RxPacketGroup& group, bool multicast, TimePoint now);
  void count(bool multicast, const RxPacketGroup& group, TimePoint now);

  RxQueue& mQueue;
  unsigned mQueueId;
  bool mNonTrunk;
  bool mTrunk;
  int32_t mUsers = 0;
  FlowvanePortGroup mPorts;
  TriggerGroup mTriggers;
  std::vector<PacketDump*> mPacketDumps;
  InterfaceCounters* mCounters = nullptr;
  std::vector<RxGroupSink*> mSinks;
};

}  // namespace Calverin
