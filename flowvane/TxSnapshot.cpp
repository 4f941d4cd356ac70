/*
 * Turns one transmit queue's counters into a single log line. format_stats writes a heading, then
 * the byte, frame, error and NIC counters, then the cycle costs divided per pass frame.
 * print_stats logs that line only when frames were sent.
 */
#include <Calverin/Engine/TxSnapshot.h>

#include "QueueStatsFormat.h"

#include <Calverin/Logging/LogHelper.h>

#include <sstream>

namespace Calverin {

std::string TxSnapshot::format_stats(const std::string& name, int queue) const {
  std::ostringstream os;
  QueueStatsFormat::Heading(os, "Tx", name, queue);
  // Code is what remains of the total after the pool and burst cycles: a total of 1000 with 300
  // and 500 leaves 200, and each figure goes through Per with mPassFrames.
  os << " Tx.Bandwidth=" << QueueStatsFormat::Megabits(mWireBytes) << "M"
     << " Tx.Packets=" << mFrames << " Tx.AverageBurstSize=" << QueueStatsFormat::Mean(mFrames, mBursts)
     << " Tx.Errors=" << mErrors << " Tx.Yields=" << mIdlePasses
     << " NIC.Tx.Packets=" << mNICFrames << " NIC.Tx.Errors=" << mNICErrors
     << " NIC.Tx.Drops=" << mNICDrops << " NIC.Tx.Retries=" << mRetries
     << " TxCycles[DPDK.Pool=" << QueueStatsFormat::Per(mBufferCycles, mPassFrames)
     << ",DPDK.TxBurst=" << QueueStatsFormat::Per(mBurstCycles, mPassFrames)
     << ",Code=" << QueueStatsFormat::Per(mTotalCycles - mBufferCycles - mBurstCycles, mPassFrames)
     << ",Total=" << QueueStatsFormat::Per(mTotalCycles, mPassFrames) << "]"
     << " TxGhz=" << static_cast<double>(mTotalCycles) / 1000000000.0;
  return os.str();
}

void TxSnapshot::print_stats(const std::string& name, int queue) const {
  // Queues that sent nothing stay out of the log.
  if (mFrames == 0) return;
  FV_LOG(INFO) << format_stats(name, queue);
}

}  // namespace Calverin
