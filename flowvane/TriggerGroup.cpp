#include <Calverin/TriggerGroup.h>

#include <Calverin/Trigger.h>

#include <algorithm>
#include <cassert>

namespace Calverin {

void TriggerGroup::HashBucket::add_trigger(Trigger& trigger) {
  assert(std::find(mTriggers.begin(), mTriggers.end(), &trigger) == mTriggers.end() &&
         "std::find(mTriggers.begin(), mTriggers.end(), &trigger) == mTriggers.end()");
  mTriggers.push_back(&trigger);
}

void TriggerGroup::HashBucket::remove_trigger(Trigger& trigger) {
  auto it = std::find(mTriggers.begin(), mTriggers.end(), &trigger);
  assert(it != mTriggers.end() && "it != mTriggers.end()");
  mTriggers.erase(it);
}

void TriggerGroup::add_trigger(RxLock&, Trigger& trigger) {
  const Filter& filter = trigger.getFilter();
  if (filter.hasFlowHash()) {
    mHashTable[filter.getFlowHash() & 0x7F].add_trigger(trigger);
    ++mHashedCount;
  } else {
    mOtherTriggers.push_back(&trigger);
  }
}

void TriggerGroup::remove_trigger(RxLock&, Trigger& trigger) {
  const Filter& filter = trigger.getFilter();
  if (filter.hasFlowHash()) {
    mHashTable[filter.getFlowHash() & 0x7F].remove_trigger(trigger);
    --mHashedCount;
  } else {
    auto it = std::find(mOtherTriggers.begin(), mOtherTriggers.end(), &trigger);
    assert(it != mOtherTriggers.end() && "it != mOtherTriggers.end()");
    mOtherTriggers.erase(it);
  }
}

void TriggerGroup::process(Trigger& trigger, const RxPacketGroup& group, TimePoint now) {
  const Filter& filter = trigger.getFilter();
  if (trigger.needsPerFrameProcessing()) {
    filter.get_matching_packets(group, mScratch);
    if (mScratch.empty()) return;
    {
      Trigger::Lock lock(trigger);
      trigger.process_matching_packets(lock, mScratch, now);
    }
    mScratch.reset();
    return;
  }
  FilterResults results;
  if (filter.match_multiple(group, results) == 0) return;
  Trigger::Lock lock(trigger);
  trigger.process_filter_results(lock, results, now);
}

void TriggerGroup::process_group(int groupIndex, const RxPacketGroup& group, TimePoint now) {
  if (groupIndex >= 0 && mHashedCount != 0) {
    for (Trigger* trigger : mHashTable[static_cast<size_t>(groupIndex) & 0x7F].mTriggers) {
      process(*trigger, group, now);
    }
  }
  for (Trigger* trigger : mOtherTriggers) process(*trigger, group, now);
}

}  // namespace Calverin
