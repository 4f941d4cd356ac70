#pragma once

#include <Calverin/InterfaceDescriptor.h>
#include <Calverin/Engine/RxSegmentPool.h>
#include <Calverin/Engine/RxSnapshot.h>
#include <Calverin/Engine/SnapshotRing.h>
#include <Calverin/Engine/SpinFlag.h>

#include <cstdint>
#include <map>
#include <memory>
#include <vector>

namespace Calverin {

class PhysicalInterfaceImpl;
class RxContext;
class RxLock;

// One receive queue of a physical interface with the receive contexts of
// the traffic interfaces its thread serves.
class RxQueue {
 public:
  RxQueue(PhysicalInterfaceImpl& interface, unsigned queue, const InterfaceDescriptor& descriptor);
  ~RxQueue();

  RxContext& getRxContext(uint32_t index);
  RxContext* findRxContext(uint32_t index);
  void addActiveRxContext(RxLock& lock, RxContext& context);
  void removeActiveRxContext(RxLock& lock, RxContext& context);

  bool hasActiveContexts() const { return !mActiveContexts.empty(); }
  unsigned getQueueId() const { return mQueueId; }
  bool isNonTrunk() const { return mNonTrunk; }
  PhysicalInterfaceImpl& getInterface() { return mInterface; }
  SpinFlag& getFlag() { return mFlag; }
  SnapshotRing<RxSnapshot>& getSnapshotRing() { return mSnapshotRing; }
  // The segment pool of this queue for one stack worker, made on first use;
  // takes the queue's RxLock.
  RxSegmentPool& getRxSegmentPool(int worker);
  // Receive thread, once a second: moves the pools' counters into the snapshot.
  void take_segment_statistics(RxSnapshot& snapshot);

 private:
  SnapshotRing<RxSnapshot> mSnapshotRing;
  alignas(128) SpinFlag mFlag;
  alignas(128) PhysicalInterfaceImpl& mInterface;
  std::vector<std::unique_ptr<RxContext>> mContexts;
  std::vector<RxContext*> mActiveContexts;
  std::map<int, RxContext*> mRxContextsByInterfaceIndex;
  unsigned mQueueId;
  bool mNonTrunk;
  std::map<int, std::unique_ptr<RxSegmentPool>> mSegmentPools;
};

}  // namespace Calverin
