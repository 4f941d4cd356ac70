#pragma once

#include <Calverin/RxGroupSink.h>

#include <chrono>
#include <cstdint>
#include <vector>

namespace Calverin {

class RxGroupSink;
class RxLock;
class RxPacketGroup;
class RxQueue;

// The receive side of one traffic interface on one receive queue. Active,
// that is listed with its queue, while it has a user or a group sink.
class RxContext {
 public:
  using TimePoint = std::chrono::system_clock::time_point;

  RxContext(RxQueue& queue, unsigned queueId);

  void addUser(RxLock& lock);
  void removeUser(RxLock& lock);
  void addGroupSink(RxLock& lock, RxGroupSink& sink);
  void removeGroupSink(RxLock& lock, RxGroupSink& sink);

  void process_unicast_group(RxLock& lock, int groupIndex, const RxPacketGroup& group, TimePoint now);
  void process_multicast_group(RxLock& lock, int groupIndex, const RxPacketGroup& group,
                               TimePoint now);

  RxQueue& getRxQueue() { return mQueue; }
  unsigned getQueueId() const { return mQueueId; }
  int32_t getUsers() const { return mUsers; }

 private:
  bool isIdle() const { return mUsers == 0 && mSinks.empty(); }

  RxQueue& mQueue;
  unsigned mQueueId;
  bool mNonTrunk;
  bool mTrunk;
  int32_t mUsers = 0;
  std::vector<RxGroupSink*> mSinks;
};

}  // namespace Calverin
