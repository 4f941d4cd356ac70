#pragma once

#include <cstdint>
#include <string>

namespace Calverin {

// One receive queue's counters. Interval fields restart each second, the
// accumulating ones (segment failures total, rejected frames) never do.
struct RxSnapshot {
  uint64_t mFrames = 0;
  uint64_t mWireBytes = 0;
  uint64_t mReceiveCalls = 0;  // non-empty receive calls
  uint64_t mLargestBatch = 0;
  uint64_t mYields = 0;
  uint64_t mLoopPasses = 0;
  uint64_t mLoopCycles = 0;
  uint64_t mLoopCyclesMin = 0;
  uint64_t mLoopCyclesMax = 0;
  uint64_t mSegmentFailuresTotal = 0;
  uint64_t mSegmentFailures = 0;
  uint64_t mSegmentAllocations = 0;
  uint64_t mSegmentFramesReturned = 0;
  uint64_t mSegmentBytesReturned = 0;
  uint64_t mNICFrames = 0;
  uint64_t mNICMissed = 0;
  uint64_t mNICErrors = 0;
  uint64_t mReceiveCycles = 0;   // in the back end's receive call
  uint64_t mDeliveryCycles = 0;  // delivering under the RxLock
  uint64_t mPassCycles = 0;      // the pass after the statistics step
  uint64_t mRejectedFrames = 0;  // frames assigned to no traffic interface

  // Restarts the interval fields, keeping the accumulating ones.
  void clear_interval();
  void print_stats(const std::string& name, int queue) const;
  std::string format_stats(const std::string& name, int queue) const;
};

}  // namespace Calverin
