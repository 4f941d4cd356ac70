/*
 * Hands out a fixed set of segments from a free list guarded by a spin flag, and takes them back.
 * It counts allocations, failures, returned frames and returned bytes in atomics that RxQueue
 * reads and resets.
 */
#include <Calverin/Engine/RxSegmentPool.h>

#include <cassert>
#include <mutex>

namespace Calverin {

RxSegmentPool::RxSegmentPool(uint32_t segments) : mSegments(segments) {
  mAvailableSegments.reserve(segments);
  // Every segment starts free, and allocate takes from the back, so the last segment goes out
  // first.
  for (RxSegment& segment : mSegments) mAvailableSegments.push_back(&segment);
}

RxSegment* RxSegmentPool::allocate() {
  std::lock_guard<SpinFlag> guard(mFlag);
  if (mAvailableSegments.empty()) {
    // An empty free list counts as a failure, and the caller gets null.
    mAllocationFailures.fetch_add(1, std::memory_order_relaxed);
    return nullptr;
  }
  RxSegment* result = mAvailableSegments.back();
  mAvailableSegments.pop_back();
  mAllocations.fetch_add(1, std::memory_order_relaxed);
  assert(result->empty() && "result->empty()");
  return result;
}

void RxSegmentPool::deallocate(RxSegment* segment) {
  std::lock_guard<SpinFlag> guard(mFlag);
  assert(segment >= mSegments.data() && segment < mSegments.data() + mSegments.size() &&
         "segment >= mSegments.data() && segment < mSegments.data() + mSegments.size()");
  // The counts are taken before clear empties the segment's group.
  mFramesReturned.fetch_add(segment->getGroup().size(), std::memory_order_relaxed);
  mBytesReturned.fetch_add(segment->getGroup().getBytes(), std::memory_order_relaxed);
  segment->clear();
  mAvailableSegments.push_back(segment);
  assert(mAvailableSegments.size() <= mSegments.size() && "mAvailableSegments.size() <= mSegments.size()");
}

uint32_t RxSegmentPool::available() {
  std::lock_guard<SpinFlag> guard(mFlag);
  return static_cast<uint32_t>(mAvailableSegments.size());
}

}  // namespace Calverin
