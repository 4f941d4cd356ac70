/*
 * Merges basic traffic snapshots and formats and logs the per-queue transmit and receive
 * statistics lines. BasicSnapshot::add folds one snapshot into another: it takes the argument
 * whole when the target has no timestamp yet, and otherwise sums the counts and widens the size
 * and time ranges. Local helpers round bandwidth to three decimals of megabits and means to one
 * decimal, and return zero when dividing by zero.
 */
#include <Calverin/Engine/BasicSnapshot.h>
#include <Calverin/Engine/RxSnapshot.h>
#include <Calverin/Engine/TxSnapshot.h>

#include <Calverin/Logging/LogHelper.h>

#include <cassert>
#include <cmath>
#include <iomanip>
#include <sstream>

namespace Calverin {

void BasicSnapshot::add(const BasicSnapshot& snapshot) {
  // A zero timestamp marks the target as unset, so it becomes a copy of the argument, even one
  // with no packets.
  if (mTimestamp == 0) {
    *this = snapshot;
    return;
  }
  // An empty snapshot adds nothing, so its zero sizes cannot pull mMinSize down.
  if (snapshot.mPackets == 0) return;
  assert(snapshot.mMinSize > 0);
  // A target with no packets has no meaningful ranges yet, so they are seeded from the argument
  // before merging.
  if (mPackets == 0) {
    mMinSize = snapshot.mMinSize;
    mMaxSize = snapshot.mMaxSize;
    mFirst = snapshot.mFirst;
  }
  mPackets += snapshot.mPackets;
  mBytes += snapshot.mBytes;
  if (snapshot.mMinSize < mMinSize) mMinSize = snapshot.mMinSize;
  if (snapshot.mMaxSize > mMaxSize) mMaxSize = snapshot.mMaxSize;
  if (snapshot.mFirst < mFirst) mFirst = snapshot.mFirst;
  if (snapshot.mLast > mLast) mLast = snapshot.mLast;
  assert(mMinSize > 0);
}

namespace {

// Megabits of one second with three decimals.
double Megabits(uint64_t wireBytes) {
  // For example, 1,234,567 wire bytes are 9876.536 kilobits, which round to 9877, printed as
  // 9.877.
  return std::floor(static_cast<double>(wireBytes) * 8.0 / 1000.0 + 0.5) / 1000.0;
}

// Integer division truncates, and a zero divisor yields 0.
uint64_t Per(uint64_t value, uint64_t divisor) { return divisor == 0 ? 0 : value / divisor; }

// A mean with one decimal.
double Mean(uint64_t value, uint64_t divisor) {
  // For example, 25 frames in 4 bursts gives floor(62.5 + 0.5) = 63, which prints as 6.3.
  return divisor == 0 ? 0.0 : std::floor(static_cast<double>(value) * 10.0 / divisor + 0.5) / 10.0;
}

void Heading(std::ostringstream& os, const char* direction, const std::string& name, int queue) {
  // The name is right-aligned in 10 columns, and the width applies to the name only.
  os << "===== " << direction << " stats for " << std::setw(10) << std::right << name << std::setw(0) << "["
     << queue << "]:";
}

}  // namespace

std::string TxSnapshot::format_stats(const std::string& name, int queue) const {
  std::ostringstream os;
  Heading(os, "Tx", name, queue);
  // Per-frame cycle figures divide by mPassFrames, not mFrames, and Code is what remains of the
  // total after the buffer and burst cycles.
  os << " Tx.Bandwidth=" << Megabits(mWireBytes) << "M"
     << " Tx.Packets=" << mFrames << " Tx.AverageBurstSize=" << Mean(mFrames, mBursts)
     << " Tx.Errors=" << mErrors << " Tx.Yields=" << mIdlePasses
     << " NIC.Tx.Packets=" << mNICFrames << " NIC.Tx.Errors=" << mNICErrors
     << " NIC.Tx.Drops=" << mNICDrops << " NIC.Tx.Retries=" << mRetries
     << " TxCycles[DPDK.Pool=" << Per(mBufferCycles, mPassFrames)
     << ",DPDK.TxBurst=" << Per(mBurstCycles, mPassFrames)
     << ",Code=" << Per(mTotalCycles - mBufferCycles - mBurstCycles, mPassFrames)
     << ",Total=" << Per(mTotalCycles, mPassFrames) << "]"
     << " TxGhz=" << static_cast<double>(mTotalCycles) / 1000000000.0;
  return os.str();
}

void TxSnapshot::print_stats(const std::string& name, int queue) const {
  // Intervals with no frames are not logged.
  if (mFrames == 0) return;
  FV_LOG(INFO) << format_stats(name, queue);
}

void RxSnapshot::clear_interval() {
  // The two running values are saved before the reset and restored after it.
  const uint64_t failuresTotal = mSegmentFailuresTotal;
  const uint64_t rejected = mRejectedFrames;
  *this = RxSnapshot();
  mSegmentFailuresTotal = failuresTotal;
  mRejectedFrames = rejected;
}

std::string RxSnapshot::format_stats(const std::string& name, int queue) const {
  std::ostringstream os;
  Heading(os, "Rx", name, queue);
  // The fields are the same as the transmit line's, but the cycle split is between DPDK receive
  // cycles and the rest of the pass.
  os << " Rx.Bandwidth=" << Megabits(mWireBytes) << "M"
     << " Rx.Packets=" << mFrames << " Rx.RejectedPackets=" << mRejectedFrames
     << " Rx.Yields=" << mYields << " Rx.Batch.Avg=" << Mean(mFrames, mReceiveCalls)
     << " Rx.Batch.Max=" << mLargestBatch << " NIC.Rx.Packets=" << mNICFrames
     << " NIC.Rx.Errors=" << mNICErrors << " NIC.Rx.Drops=" << mNICMissed
     << " RxCycles[DPDK=" << Per(mReceiveCycles, mFrames)
     << ",Code=" << Per(mPassCycles - mReceiveCycles, mFrames)
     << ",Code.Filtering=" << Per(mDeliveryCycles, mFrames)
     << ",Total=" << Per(mPassCycles, mFrames) << "]"
     << " RxGhz=" << static_cast<double>(mPassCycles) / 1e9;
  return os.str();
}

void RxSnapshot::print_stats(const std::string& name, int queue) const {
  // Intervals with no frames are not logged.
  if (mFrames == 0) return;
  FV_LOG(INFO) << format_stats(name, queue);
}

}  // namespace Calverin
