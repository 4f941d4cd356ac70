#pragma once

#include <Calverin/Engine/Filter.h>
#include <Calverin/Engine/RxBatch.h>
#include <Calverin/Engine/RxPacketGroup.h>
#include <Calverin/Engine/TriggerKeyIndex.h>

#include <array>
#include <chrono>
#include <cstdint>
#include <vector>

namespace Calverin {

class RxLock;
class Trigger;

// The triggers of one receive context: those whose filter has a flow hash
// sit in the bucket of their hash group and see only that group; those
// without a filter share one count of the delivery; those whose filter
// compares only protocol and ports are found by key; the others run their
// filter on every group. Groups are handed over a delivery at a time, so that
// a trigger's lock is taken once for all groups it matches in that delivery,
// never for one it does not. Changed only under the queue's RxLock.
class TriggerGroup {
 public:
  using TimePoint = std::chrono::system_clock::time_point;

  struct HashBucket {
    HashBucket() { mTriggers.reserve(128); }
    void add_trigger(Trigger& trigger);
    void remove_trigger(Trigger& trigger);
    std::vector<Trigger*> mTriggers;
  };

  TriggerGroup() {
    mPending.reserve(RxPacketGroup::kCapacity + 1);
    mUnfilteredGroups.reserve(RxPacketGroup::kCapacity + 1);
  }

  void add_trigger(RxLock& lock, Trigger& trigger);
  void remove_trigger(RxLock& lock, Trigger& trigger);
  bool empty() const { return mHashedCount == 0 && mUnfiltered.empty() && mIndexed.empty() && mOtherTriggers.empty(); }

  // Hands the groups of one interface's side of a batch, its hashed groups in
  // order of first use and then its unhashed group, as one delivery: each
  // trigger sees them in that order, as it would group by group.
  void process_batch(const RxInterfaceBatch& batch, TimePoint now);

 private:
  struct PendingGroup {
    int mIndex;
    const RxPacketGroup* mGroup;
  };

  void process_pending(TimePoint now);
  void process_hashed(Trigger& trigger, const RxPacketGroup& group, TimePoint now);
  void process_unfiltered(TimePoint now);
  void process_indexed(TimePoint now);
  // Runs the trigger's own filter on every pending group.
  void process_filtered(Trigger& trigger, TimePoint now);

  uint32_t mHashedCount = 0;
  std::array<HashBucket, 128> mHashTable;
  std::vector<Trigger*> mUnfiltered;
  TriggerKeyIndex mIndexed;
  std::vector<Trigger*> mOtherTriggers;
  std::vector<PendingGroup> mPending;
  std::vector<const RxPacketGroup*> mUnfilteredGroups;
  std::vector<char> mDoneAhead;  // unfiltered triggers already handled with an earlier one
  std::vector<FilterResults> mIndexedResults;
  std::vector<char> mIndexedPerFrame;
  RxPacketGroup mScratch;
};

}  // namespace Calverin
