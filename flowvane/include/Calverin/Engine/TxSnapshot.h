#pragma once

#include <cstdint>
#include <string>

namespace Calverin {

// One transmit queue's counters over one second.
struct TxSnapshot {
  uint64_t mBursts = 0;        // flushes that handed frames to the NIC
  uint64_t mFrames = 0;        // frames handed to send_later
  uint64_t mWireBytes = 0;
  uint64_t mIdlePasses = 0;    // passes that sent nothing
  uint64_t mErrors = 0;        // frames the back end failed to queue
  uint64_t mNICFrames = 0;
  uint64_t mNICErrors = 0;
  uint64_t mNICDrops = 0;
  uint64_t mRetries = 0;       // partial NIC bursts retried
  uint64_t mBufferCycles = 0;  // time-stamp-counter ticks getting frame buffers
  uint64_t mBurstCycles = 0;   // ticks in the NIC's burst call
  uint64_t mTotalCycles = 0;
  uint64_t mPassFrames = 0;    // divisor of the cycle figures

  // Adds another's counts: frames a port's stack thread sent itself join the thread's own.
  void add(const TxSnapshot& other) {
    mBursts += other.mBursts;
    mFrames += other.mFrames;
    mWireBytes += other.mWireBytes;
    mIdlePasses += other.mIdlePasses;
    mErrors += other.mErrors;
    mNICFrames += other.mNICFrames;
    mNICErrors += other.mNICErrors;
    mNICDrops += other.mNICDrops;
    mRetries += other.mRetries;
    mBufferCycles += other.mBufferCycles;
    mBurstCycles += other.mBurstCycles;
    mTotalCycles += other.mTotalCycles;
    mPassFrames += other.mPassFrames;
  }
  // The INFO statistics line; nothing in a second without frames.
  void print_stats(const std::string& name, int queue) const;
  std::string format_stats(const std::string& name, int queue) const;
};

}  // namespace Calverin
