/*
 * Routes each receive batch's frame groups to the triggers registered here, sorted by filter into
 * four kinds. The kinds are flow-hash filters in a 128-bucket table, filters matching every frame,
 * filters the key index can look up, and all others. process_batch collects the pending groups,
 * each with its table index or -1, and process_pending hands them to each kind in turn. A trigger
 * is locked only while results are handed over: per-frame triggers get the matching frames, the
 * rest get summed counts.
 */
#include <Calverin/Engine/TriggerGroup.h>

#include <Calverin/Engine/EmptyFilter.h>
#include <Calverin/Engine/EraseListed.h>
#include <Calverin/Engine/Trigger.h>

#include <algorithm>
#include <cassert>
#include <mutex>

namespace Calverin {
namespace {

bool IsUnfiltered(const Filter& filter) { return dynamic_cast<const EmptyFilter*>(&filter) != nullptr; }

// A frame matching a filter with a flow hash has that hash: both are taken
// over the same addresses and ports.
bool HoldsHash(const RxPacketGroup& group, uint32_t hash) {
  // A cheap precheck: a group without any frame of the filter's hash cannot match, so the filter
  // itself is never run on it.
  for (const RxPacket& entry : group) {
    if (entry.mPacketInfo.mHash == hash) return true;
  }
  return false;
}

}  // namespace

void TriggerGroup::HashBucket::add_trigger(Trigger& trigger) {
  // A trigger listed twice in one bucket would have each batch processed twice.
  assert(std::find(mTriggers.begin(), mTriggers.end(), &trigger) == mTriggers.end() &&
         "std::find(mTriggers.begin(), mTriggers.end(), &trigger) == mTriggers.end()");
  mTriggers.push_back(&trigger);
}

void TriggerGroup::HashBucket::remove_trigger(Trigger& trigger) { EraseListed(mTriggers, &trigger); }

void TriggerGroup::add_trigger(RxLock&, Trigger& trigger) {
  const Filter& filter = trigger.getFilter();
  if (filter.hasFlowHash()) {
    // The low seven bits pick the bucket, matched in process_pending against the group's index &
    // 0x7F; for example, hash 0x1234 goes to bucket 0x34.
    mHashTable[filter.getFlowHash() & 0x7F].add_trigger(trigger);
    // Lets process_pending skip the whole bucket pass while no hashed trigger exists.
    ++mHashedCount;
  } else if (IsUnfiltered(filter)) {
    mUnfiltered.push_back(&trigger);
  } else if (TriggerKeyIndex::IsIndexable(filter)) {
    mIndexed.add(trigger);
  } else {
    mOtherTriggers.push_back(&trigger);
  }
}

// Takes the same branches as add_trigger, so the filter must be the one the trigger had when it
// was added, or it is looked for in the wrong list.
void TriggerGroup::remove_trigger(RxLock&, Trigger& trigger) {
  const Filter& filter = trigger.getFilter();
  if (filter.hasFlowHash()) {
    mHashTable[filter.getFlowHash() & 0x7F].remove_trigger(trigger);
    --mHashedCount;
  } else if (IsUnfiltered(filter)) {
    EraseListed(mUnfiltered, &trigger);
  } else if (TriggerKeyIndex::IsIndexable(filter)) {
    mIndexed.remove(trigger);
  } else {
    EraseListed(mOtherTriggers, &trigger);
  }
}

void TriggerGroup::process_batch(const RxInterfaceBatch& batch, TimePoint now) {
  if (empty()) return;
  // Cleared so that only this batch's groups are pending.
  mPending.clear();
  for (uint16_t used : batch.mTable.mUsed) mPending.push_back({used, &batch.mTable.mGroups[used]});
  // Index -1 keeps the unhashed frames out of the bucket pass but in every other pass.
  if (!batch.mUnhashed.empty()) mPending.push_back({-1, &batch.mUnhashed});
  process_pending(now);
}

void TriggerGroup::process_pending(TimePoint now) {
  if (mHashedCount != 0) {
    for (const PendingGroup& pending : mPending) {
      if (pending.mIndex < 0) continue;
      for (Trigger* trigger : mHashTable[static_cast<size_t>(pending.mIndex) & 0x7F].mTriggers) {
        process_hashed(*trigger, *pending.mGroup, now);
      }
    }
  }
  if (!mUnfiltered.empty()) process_unfiltered(now);
  if (!mIndexed.empty()) process_indexed(now);
  for (Trigger* trigger : mOtherTriggers) process_filtered(*trigger, now);
}

void TriggerGroup::process_hashed(Trigger& trigger, const RxPacketGroup& group, TimePoint now) {
  const Filter& filter = trigger.getFilter();
  if (!HoldsHash(group, filter.getFlowHash())) return;
  if (trigger.needsPerFrameProcessing()) {
    // mScratch is shared scratch space, refilled for each trigger and reset once handed over, so
    // the next trigger starts empty.
    filter.get_matching_packets(group, mScratch);
    if (mScratch.empty()) return;
    {
      Trigger::Lock lock(trigger);
      trigger.process_matching_packets(lock, mScratch, now);
    }
    mScratch.reset();
    return;
  }
  // Without per-frame work a trigger needs only count, bytes and length range, which
  // match_multiple sums.
  FilterResults results;
  if (filter.match_multiple(group, results) == 0) return;
  Trigger::Lock lock(trigger);
  trigger.process_filter_results(lock, results, now);
}

void TriggerGroup::process_unfiltered(TimePoint now) {
  // Every frame matches: the groups themselves are the matching frames.
  mUnfilteredGroups.clear();
  // Summed in registers: the merge of the groups' own totals.
  uint32_t frames = 0;
  uint32_t bytes = 0;
  // minimum starts at the largest value so the first non-empty group sets it; with frames 0 the
  // start values are never used.
  uint32_t minimum = 0xFFFFFFFF;
  uint32_t maximum = 0;
  for (const PendingGroup& pending : mPending) {
    const RxPacketGroup& group = *pending.mGroup;
    if (group.empty()) continue;
    mUnfilteredGroups.push_back(&group);
    frames += group.size();
    bytes += group.getBytes();
    minimum = std::min(minimum, group.getMinLength());
    maximum = std::max(maximum, group.getMaxLength());
  }
  if (frames == 0) return;
  FilterResults total;
  total.mCount = frames;
  total.mBytes = bytes;
  total.mMinLength = minimum;
  total.mMaxLength = maximum;
  const std::size_t count = mUnfiltered.size();
  // Marks triggers already handled as the second of a pair, so their own turn is skipped.
  mDoneAhead.assign(count, 0);
  for (std::size_t i = 0; i < count; ++i) {
    if (mDoneAhead[i]) continue;
    Trigger& trigger = *mUnfiltered[i];
    Trigger::Lock lock(trigger);
    if (!trigger.needsPerFrameProcessing()) {
      trigger.process_filter_results(lock, total, now);
      continue;
    }
    // Two triggers measuring latency take turns in one loop, so that the divisions of
    // their running means overlap instead of waiting for one another; each keeps counters
    // of its own, so the second may go before those between them. Its lock is only
    // tried: whoever holds it may be waiting for the first.
    if (trigger.measuresLatency()) {
      // Finds the next latency-measuring trigger not yet done; the others skipped here still get
      // their own turn later.
      std::size_t j = i + 1;
      while (j < count && (mDoneAhead[j] || !mUnfiltered[j]->measuresLatency())) ++j;
      if (j < count) {
        Trigger::Lock second(*mUnfiltered[j], std::try_to_lock);
        // If the lock is busy or the pair is declined, the first trigger runs alone below and the
        // second at its own turn.
        if (second.owns_lock() && Trigger::process_matching_groups_together(
                                      lock, second, mUnfilteredGroups.data(), mUnfilteredGroups.size(), total, now)) {
          mDoneAhead[j] = 1;
          continue;
        }
      }
    }
    trigger.process_matching_groups(lock, mUnfilteredGroups.data(), mUnfilteredGroups.size(), total, now);
  }
}

void TriggerGroup::process_indexed(TimePoint now) {
  const std::size_t count = mIndexed.size();
  // Each slot's results are summed over all pending groups in one pass of the index, then handed
  // over once.
  mIndexedResults.assign(count, FilterResults());
  mIndexedPerFrame.resize(count);
  for (std::size_t slot = 0; slot < count; ++slot) {
    // Read once up front, so the match callback only looks up a vector.
    mIndexedPerFrame[slot] = mIndexed.at(slot).needsPerFrameProcessing();
  }
  for (const PendingGroup& pending : mPending) {
    mIndexed.for_each_match(*pending.mGroup, [this](uint32_t slot, const RxPacket& entry) {
      if (!mIndexedPerFrame[slot]) mIndexedResults[slot].add(entry.mLength);
    });
  }
  for (std::size_t slot = 0; slot < count; ++slot) {
    Trigger& trigger = mIndexed.at(slot);
    if (mIndexedPerFrame[slot]) {
      // Per-frame triggers need the matching frames themselves, so they run their own filter over
      // every group.
      process_filtered(trigger, now);
    } else if (mIndexedResults[slot].mCount != 0) {
      Trigger::Lock lock(trigger);
      trigger.process_filter_results(lock, mIndexedResults[slot], now);
    }
  }
}

void TriggerGroup::process_filtered(Trigger& trigger, TimePoint now) {
  const Filter& filter = trigger.getFilter();
  // Deferred so a trigger with no matching frame in any group is never locked; once taken, it is
  // held for the remaining groups.
  Trigger::Lock lock(trigger, std::defer_lock);
  if (trigger.needsPerFrameProcessing()) {
    for (const PendingGroup& pending : mPending) {
      filter.get_matching_packets(*pending.mGroup, mScratch);
      if (mScratch.empty()) continue;
      if (!lock.owns_lock()) lock.lock();
      trigger.process_matching_packets(lock, mScratch, now);
      mScratch.reset();
    }
    return;
  }
  FilterResults total;
  // All groups' results merge into one hand-over, so the trigger is locked once per batch.
  for (const PendingGroup& pending : mPending) {
    FilterResults results;
    if (filter.match_multiple(*pending.mGroup, results) != 0) total.merge(results);
  }
  if (total.mCount == 0) return;
  lock.lock();
  trigger.process_filter_results(lock, total, now);
}

}  // namespace Calverin
