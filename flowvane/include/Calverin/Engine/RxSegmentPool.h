#pragma once

#include <Calverin/Engine/RxSegment.h>
#include <Calverin/Engine/SpinFlag.h>

#include <atomic>
#include <cstdint>
#include <memory>
#include <vector>

namespace Calverin {

// The receive segments of one pair of receive queue and stack worker,
// recycled last in, first out. The counters are taken (read and zeroed) by
// the receive thread once a second.
class alignas(128) RxSegmentPool {
 public:
  static constexpr uint32_t kSegments = 2048;

  explicit RxSegmentPool(uint32_t segments = kSegments);
  RxSegmentPool(const RxSegmentPool&) = delete;
  RxSegmentPool& operator=(const RxSegmentPool&) = delete;

  // Null when none is available.
  RxSegment* allocate();
  void deallocate(RxSegment* segment);
  uint32_t available();

  std::atomic<uint64_t> mAllocationFailures{0};
  std::atomic<uint64_t> mAllocations{0};
  std::atomic<uint64_t> mFramesReturned{0};
  std::atomic<uint64_t> mBytesReturned{0};

 private:
  std::vector<RxSegment> mSegments;
  std::vector<RxSegment*> mAvailableSegments;
  SpinFlag mFlag;
};

}  // namespace Calverin
