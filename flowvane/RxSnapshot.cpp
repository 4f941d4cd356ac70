/*
 * Formats and logs one receive queue's statistics for an interval. Clearing an interval keeps the
 * running total of segment failures and the count of rejected frames.
 */
#include <Calverin/Engine/RxSnapshot.h>

#include "QueueStatsFormat.h"

#include <Calverin/Logging/LogHelper.h>

#include <sstream>

namespace Calverin {

void RxSnapshot::clear_interval() {
  const uint64_t failuresTotal = mSegmentFailuresTotal;
  const uint64_t rejected = mRejectedFrames;
  *this = RxSnapshot();
  mSegmentFailuresTotal = failuresTotal;
  mRejectedFrames = rejected;
}

std::string RxSnapshot::format_stats(const std::string& name, int queue) const {
  std::ostringstream os;
  QueueStatsFormat::Heading(os, "Rx", name, queue);
  // The cycle figures are per frame, and Code is pass cycles minus DPDK receive cycles. For
  // example, 3,000,000 pass cycles and 1,000,000 receive cycles over 10,000 frames print DPDK=100,
  // Code=200, Total=300.
  os << " Rx.Bandwidth=" << QueueStatsFormat::Megabits(mWireBytes) << "M"
     << " Rx.Packets=" << mFrames << " Rx.RejectedPackets=" << mRejectedFrames
     << " Rx.Yields=" << mYields << " Rx.Batch.Avg=" << QueueStatsFormat::Mean(mFrames, mReceiveCalls)
     << " Rx.Batch.Max=" << mLargestBatch << " NIC.Rx.Packets=" << mNICFrames
     << " NIC.Rx.Errors=" << mNICErrors << " NIC.Rx.Drops=" << mNICMissed
     << " RxCycles[DPDK=" << QueueStatsFormat::Per(mReceiveCycles, mFrames)
     << ",Code=" << QueueStatsFormat::Per(mPassCycles - mReceiveCycles, mFrames)
     << ",Code.Filtering=" << QueueStatsFormat::Per(mDeliveryCycles, mFrames)
     << ",Total=" << QueueStatsFormat::Per(mPassCycles, mFrames) << "]"
     << " RxGhz=" << static_cast<double>(mPassCycles) / 1e9;
  return os.str();
}

void RxSnapshot::print_stats(const std::string& name, int queue) const {
  // Intervals with no frames are not logged.
  if (mFrames == 0) return;
  FV_LOG(INFO) << format_stats(name, queue);
}

}  // namespace Calverin
