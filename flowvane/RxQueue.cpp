/*
 * Owns the receive contexts of one hardware queue of a physical interface, plus lazily created
 * per-worker segment pools, and tracks which contexts are active. A non-trunk interface gets a
 * single context at index 0. A trunk interface spreads its traffic interfaces across the receive
 * threads round-robin. Pool access and statistics collection take the queue's RxLock, while
 * changes to the active list expect the caller to hold it already.
 */
#include <Calverin/Engine/RxQueue.h>

#include <Calverin/Engine/EraseListed.h>
#include <Calverin/Logging/LogHelper.h>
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
  // This is ceiling division. For example, 10 interfaces over 4 threads gives 3 per queue, and
  // queue 1 takes interface indices 1, 5 and 9, while queue 2 takes only 2 and 6.
  const unsigned perQueue = threads == 0 ? 0 : (count + threads - 1) / threads;
  FV_LOG(TRACE) << "RxQueue constructor for Trunk: num_interfaces=" << count
                << " num_interfaces_per_queue=" << perQueue << " num_rx_threads=" << threads
                << " queue_id=" << queue << " interface_index=" << queue;
  unsigned made = 0;
  // With no receive threads the loop does not run, and the queue ends up with no contexts.
  for (unsigned n = queue; threads != 0 && n < count && made < perQueue; n += threads, ++made) {
    mContexts.push_back(std::make_unique<RxContext>(*this, queue));
    mRxContextsByInterfaceIndex[static_cast<int>(n)] = mContexts.back().get();
  }
}

RxQueue::~RxQueue() = default;

RxSegmentPool& RxQueue::getRxSegmentPool(int worker) {
  RxLock lock(*this);
  std::unique_ptr<RxSegmentPool>& pool = mSegmentPools[worker];
  // A pool is created on a worker's first request; it lives on the heap, so later insertions into
  // the map do not move it.
  if (!pool) pool = std::make_unique<RxSegmentPool>();
  return *pool;
}

void RxQueue::take_segment_statistics(RxSnapshot& snapshot) {
  RxLock lock(*this);
  for (auto& entry : mSegmentPools) {
    RxSegmentPool& pool = *entry.second;
    // exchange(0) reads and zeroes each counter in one step, so increments made by workers between
    // reads are not lost. Failures feed both the running total and the per-interval figure.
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
  // Precondition: a context exists for this index.
  assert(it != mRxContextsByInterfaceIndex.end());
  return *it->second;
}

RxContext* RxQueue::findRxContext(uint32_t index) {
  auto it = mRxContextsByInterfaceIndex.find(static_cast<int>(index));
  return it == mRxContextsByInterfaceIndex.end() ? nullptr : it->second;
}

void RxQueue::addActiveRxContext(RxLock&, RxContext& context) {
  auto it = std::find(mActiveContexts.begin(), mActiveContexts.end(), &context);
  // A context must not be listed twice, so callers add it only on its transition out of idle.
  assert(it == mActiveContexts.end());
  (void)it;
  mActiveContexts.push_back(&context);
}

void RxQueue::removeActiveRxContext(RxLock&, RxContext& context) {
  EraseListed(mActiveContexts, &context);
}

}  // namespace Calverin
