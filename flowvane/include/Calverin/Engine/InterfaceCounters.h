#pragma once

#include <Calverin/Engine/BasicSnapshot.h>
#include <Calverin/Engine/PortSnapshot.h>
#include <Calverin/Engine/SpinFlag.h>

#include <boost/circular_buffer.hpp>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <exception>
#include <mutex>
#include <utility>

namespace Calverin {

class RxPacketGroup;

// A traffic interface's receive counters in windows (1 s unless set), unicast and
// multicast apart, with the last closed windows (six unless set) and running totals.
// Receive threads add under its spin flag; readers hold it too.
class InterfaceCounters {
 public:
  class InvalidSnapshotInterval : public virtual std::exception {
   public:
    explicit InvalidSnapshotInterval(int64_t interval = 0) : mInterval(interval) {}
    const char* what() const noexcept override { return "InvalidSnapshotInterval"; }
    int64_t getInterval() const { return mInterval; }

   private:
    int64_t mInterval;
  };

  using Lock = std::unique_lock<InterfaceCounters>;
  using TimePoint = std::chrono::system_clock::time_point;
  static constexpr int64_t kInterval = 1000000000;
  static constexpr size_t kHistory = 6;

  explicit InterfaceCounters(TimePoint now = std::chrono::system_clock::now());

  void lock() noexcept { mFlag.lock(); }
  void unlock() noexcept { mFlag.unlock(); }

  // Closes every window that has ended by now, in one step however many there are.
  void generateSnapshot(Lock& lock, TimePoint now);
  // Rolls to now, then empties all snapshots (keeping their start times) and the histories.
  void clearCounters(Lock& lock, TimePoint now);
  // How often clearCounters ran: lets a reader tell that its own baseline predates a clear.
  uint64_t getClearCount(Lock&) const { return mClearCount; }

  // Read without the flag.
  int64_t getSnapshotInterval() const { return mInterval.load(std::memory_order_relaxed); }
  // InvalidSnapshotInterval for 0 or less. Aligns the next window end to the new interval
  // and drops what the open window counted; rings and totals stay.
  void setSnapshotInterval(Lock& lock, int64_t interval, TimePoint now);
  // Capacity of both rings, read without the flag.
  size_t getSnapshotBufferLength() const { return mCapacity.load(std::memory_order_relaxed); }
  // Shrinking keeps the oldest windows.
  void setSnapshotBufferLength(Lock& lock, size_t length);
  // A receive thread counts one delivered group.
  void count_group(Lock& lock, bool multicast, const RxPacketGroup& group, TimePoint now);

  const BasicSnapshot& getCurrentUnicast(Lock&) const { return mCurrentUnicast; }
  const BasicSnapshot& getCurrentMulticast(Lock&) const { return mCurrentMulticast; }
  const BasicSnapshot& getCumulativeUnicast(Lock&) const { return mCumulativeUnicast; }
  const BasicSnapshot& getCumulativeMulticast(Lock&) const { return mCumulativeMulticast; }
  const boost::circular_buffer<PortSnapshot>& getIntervalHistory(Lock&) const { return mIntervalHistory; }
  const boost::circular_buffer<PortSnapshot>& getCumulativeHistory(Lock&) const { return mCumulativeHistory; }
  int64_t getNextSnapshotTime(Lock&) const { return mNextSnapshotTime; }

 private:
  void roll(int64_t now);

  std::atomic<int64_t> mInterval{kInterval};
  std::atomic<size_t> mCapacity{kHistory};
  uint64_t mClearCount = 0;
  int64_t mNextSnapshotTime;
  BasicSnapshot mCurrentUnicast;
  BasicSnapshot mCurrentMulticast;
  BasicSnapshot mCumulativeUnicast;
  BasicSnapshot mCumulativeMulticast;
  boost::circular_buffer<PortSnapshot> mIntervalHistory{kHistory};
  boost::circular_buffer<PortSnapshot> mCumulativeHistory{kHistory};
  SpinFlag mFlag;
};

}  // namespace Calverin
