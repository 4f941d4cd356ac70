#pragma once

#include <Calverin/BasicSnapshot.h>
#include <Calverin/PortSnapshot.h>
#include <Calverin/SpinFlag.h>

#include <boost/circular_buffer.hpp>

#include <chrono>
#include <cstdint>
#include <exception>
#include <mutex>
#include <utility>

namespace Calverin {

class RxPacketGroup;

// A traffic interface's receive counters in 1 s windows, unicast and
// multicast apart, with the last six closed windows and running totals.
// Receive threads add under its spin flag; readers hold it too.
class InterfaceCounters {
 public:
  class InvalidSnapshotInterval : public virtual std::exception {};

  using Lock = std::unique_lock<InterfaceCounters>;
  using TimePoint = std::chrono::system_clock::time_point;
  static constexpr int64_t kInterval = 1000000000;
  static constexpr size_t kHistory = 6;

  explicit InterfaceCounters(TimePoint now = std::chrono::system_clock::now());

  void lock() noexcept { mFlag.lock(); }
  void unlock() noexcept { mFlag.unlock(); }

  // Closes every window that has ended by now.
  void generateSnapshot(Lock& lock, TimePoint now);
  // Rolls to now, then empties all snapshots (keeping their start times) and the histories.
  void clearCounters(Lock& lock, TimePoint now);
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

  int64_t mInterval = kInterval;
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
