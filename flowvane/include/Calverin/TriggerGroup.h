#pragma once

#include <Calverin/RxPacketGroup.h>

#include <array>
#include <chrono>
#include <cstdint>
#include <vector>

namespace Calverin {

class RxLock;
class Trigger;

// The triggers of one receive context: those whose filter has a flow hash
// sit in the bucket of their hash group and see only that group; the others
// see every group. Changed only under the queue's RxLock.
class TriggerGroup {
 public:
  using TimePoint = std::chrono::system_clock::time_point;

  struct HashBucket {
    HashBucket() { mTriggers.reserve(128); }
    void add_trigger(Trigger& trigger);
    void remove_trigger(Trigger& trigger);
    std::vector<Trigger*> mTriggers;
  };

  void add_trigger(RxLock& lock, Trigger& trigger);
  void remove_trigger(RxLock& lock, Trigger& trigger);
  bool empty() const { return mHashedCount == 0 && mOtherTriggers.empty(); }

  // Hands one group (index 0..127, or -1 for frames without flow hash) to
  // the triggers that can match it.
  void process_group(int groupIndex, const RxPacketGroup& group, TimePoint now);

 private:
  void process(Trigger& trigger, const RxPacketGroup& group, TimePoint now);

  uint32_t mHashedCount = 0;
  std::array<HashBucket, 128> mHashTable;
  std::vector<Trigger*> mOtherTriggers;
  RxPacketGroup mScratch;
};

}  // namespace Calverin
