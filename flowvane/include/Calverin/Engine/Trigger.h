#pragma once

#include <Calverin/Engine/Filter.h>
#include <Calverin/Engine/LatencyDistributionTracker.h>
#include <Calverin/Engine/PacketCapture.h>
#include <Calverin/Engine/SpinFlag.h>
#include <Calverin/Engine/TriggerSnapshot.h>

#include <array>
#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <exception>
#include <memory>
#include <mutex>
#include <utility>
#include <vector>

namespace Calverin {

class RxPacketGroup;
struct RxPacket;

// The receive-side measurement object: counts the frames its filter matches,
// in windows and in total, and on request measures latency from time tags,
// checks sequence tags, keeps a size histogram and captures frames. Receive
// threads feed it under its spin flag; every operation but construction and
// setFilter takes the caller's lock as proof that it is held.
class Trigger {
 public:
  using Lock = std::unique_lock<Trigger>;
  using TimePoint = std::chrono::system_clock::time_point;
  using Nanoseconds = std::chrono::nanoseconds;

  class InvalidLatencyDistributionRange : public virtual std::exception {
   public:
    InvalidLatencyDistributionRange() = default;
    InvalidLatencyDistributionRange(int64_t minimum, int64_t maximum) : mMinimum(minimum), mMaximum(maximum) {}
    int64_t mMinimum = 0;
    int64_t mMaximum = 0;
  };
  class InvalidSnapshotInterval : public virtual std::exception {
   public:
    InvalidSnapshotInterval() = default;
    explicit InvalidSnapshotInterval(int64_t interval) : mInterval(interval) {}
    int64_t mInterval = 0;
  };

  // Told on the receive thread, with the trigger's lock held, of each closed window.
  class Listener {
   public:
    virtual ~Listener() = default;
    virtual void onSnapshotCreated(Lock& lock, const TriggerSnapshot& interval,
                                   const TriggerSnapshot& cumulative) = 0;
  };

  static constexpr uint32_t kSmallestSize = 60;
  static constexpr uint32_t kLargestSize = 8192;
  static constexpr std::size_t kDefaultHistoryLength = 6;

  Trigger();
  ~Trigger();
  Trigger(const Trigger&) = delete;
  Trigger& operator=(const Trigger&) = delete;

  void lock() noexcept { mFlag.lock(); }
  void unlock() noexcept { mFlag.unlock(); }
  bool try_lock() noexcept { return mFlag.try_lock(); }

  void setListener(Lock& lock, Listener* listener);
  // How many closed windows the listener keeps: after a long silence only that many of
  // the idle windows are handed over, which is what a history of that size would keep.
  void setHistoryLength(Lock& lock, std::size_t windows);
  void setLatencyEnabled(Lock& lock, bool on);
  void setLatencyDistributionEnabled(Lock& lock, bool on);
  void setSequenceEnabled(Lock& lock, bool on);
  void setSizeDistributionEnabled(Lock& lock, bool on);
  void setCaptureEnabled(Lock& lock, bool on);

  int getTimeTagPosition(Lock& lock) const;
  int getSequenceTagPosition(Lock& lock) const;
  void setTimeTagPosition(Lock& lock, int position);
  void setTimeTagPositionAutomatic(Lock& lock);
  void setSequenceTagPosition(Lock& lock, int position);
  void setSequenceTagPositionAutomatic(Lock& lock);

  void setLatencyDistributionRange(Lock& lock, Nanoseconds minimum, Nanoseconds maximum);
  std::pair<Nanoseconds, Nanoseconds> getLatencyDistributionRange(Lock& lock) const;
  void setSnapshotInterval(Lock& lock, Nanoseconds interval, TimePoint now);
  // Closes the windows that have ended by `now`, as the receive threads do before counting.
  void closeDueWindows(Lock& lock, TimePoint now);
  // Zeroes the counts of the window and of the totals (timestamps and window timing stay),
  // and the distributions that are switched on.
  void clearCounters(Lock& lock);

  // Only while the trigger is attached to no receive context.
  void setFilter(std::unique_ptr<Filter> filter);
  const Filter& getFilter() const { return *mFilter; }

  void startCapture(Lock& lock);
  void stopCapture(Lock& lock);
  void clearCapture(Lock& lock);
  PacketCapture::Status getCaptureStatus(Lock& lock);
  std::vector<CapturedFrame> getCapturedFrames(Lock& lock, unsigned long first, unsigned long count);

  // Read by the receive thread before it takes the lock.
  bool needsPerFrameProcessing() const { return mPerFrameProcessing.load(std::memory_order_relaxed); }
  // A hint, read the same way, that pairing with another latency trigger may pay.
  bool measuresLatency() const { return mMeasuresLatency.load(std::memory_order_relaxed); }

  // The receive paths.
  void process_matching_packets(Lock& lock, const RxPacketGroup& matching, TimePoint now);
  // The same for several groups of one delivery, in order, as one call per group would.
  void process_matching_groups(Lock& lock, const RxPacketGroup* const* groups, std::size_t count, TimePoint now);
  // The same with the groups' totals, merged, already known.
  void process_matching_groups(Lock& lock, const RxPacketGroup* const* groups, std::size_t count,
                               const FilterResults& totals, TimePoint now);
  // The last for two triggers, both locked by the caller, whose latency statistics are
  // then computed side by side. Does nothing and answers false unless both measure
  // latency, neither captures and neither has a window to close at `now`.
  static bool process_matching_groups_together(Lock& first, Lock& second, const RxPacketGroup* const* groups,
                                               std::size_t count, const FilterResults& totals, TimePoint now);
  void process_filter_results(Lock& lock, const FilterResults& results, TimePoint now);
  void process_timestamp(const RxPacket& frame, unsigned offset);

  // Readers (controllers), under the lock.
  const TriggerSnapshot& getIntervalSnapshot(Lock&) const { return mInterval; }
  const TriggerSnapshot& getCumulativeSnapshot(Lock&) const { return mCumulative; }
  LatencyDistributionTracker& getLatencyDistribution(Lock&) { return mLatencyDistribution; }
  uint64_t getSizesBelow(Lock&) const { return mSizesBelow; }
  uint64_t getSizesAbove(Lock&) const { return mSizesAbove; }
  // Frames of `length` bytes counted, for 60 <= length <= 8192.
  uint64_t getSizeCount(Lock&, uint32_t length) const { return mSizes[length - kSmallestSize]; }
  uint64_t getLastSequenceNumber(Lock&) const { return mLastSequenceNumber; }
  bool isLatencyEnabled(Lock&) const { return mLatencyEnabled; }
  bool isLatencyDistributionEnabled(Lock&) const { return mLatencyDistributionEnabled; }
  bool isSequenceEnabled(Lock&) const { return mSequenceEnabled; }
  bool isSizeDistributionEnabled(Lock&) const { return mSizeDistributionEnabled; }
  bool hasCapture(Lock&) const { return mCapture != nullptr; }

 private:
  void close_windows(int64_t now);
  void add_totals(uint64_t count, uint64_t bytes, uint32_t minimum, uint32_t maximum, int64_t now);
  void count_size(uint32_t length, uint64_t frames);
  // The latency of each group's last frame, into the statistics and the histogram.
  void sample_latencies(const RxPacketGroup* const* groups, std::size_t count);
  // What process_matching_groups does after closing windows, latency aside.
  void measure_all_but_latency(const RxPacketGroup* const* groups, std::size_t count, const FilterResults& totals,
                               int64_t now);
  void update_processing_flag();
  int effective_time_position() const;
  int effective_sequence_position() const;
  // Throws ConflictingTags when both measurements would read fixed, overlapping tags.
  void check_tags() const;
  // A fixed position for one tag; one refused (InvalidTagPosition, ConflictingTags) leaves it as it was.
  void set_tag_position(uint16_t& tagPosition, bool& automatic, int position);

  Listener* mListener;
  std::unique_ptr<Filter> mFilter;
  std::atomic<bool> mPerFrameProcessing{false};
  std::atomic<bool> mMeasuresLatency{false};
  bool mLatencyEnabled = false;
  bool mTimeTagAutomatic = true;
  uint16_t mTimeTagPosition = 8;
  bool mSequenceEnabled = false;
  bool mSequenceTagAutomatic = true;
  uint16_t mSequenceTagPosition = 8;
  uint64_t mLastSequenceNumber = 0;
  bool mLatencyDistributionEnabled = false;
  bool mSizeDistributionEnabled = false;
  int64_t mNextSnapshotTime;
  int64_t mSnapshotInterval;
  std::size_t mHistoryLength = kDefaultHistoryLength;
  TriggerSnapshot mInterval;
  TriggerSnapshot mCumulative;
  LatencyDistributionTracker mLatencyDistribution;
  uint64_t mSizesBelow = 0;
  uint64_t mSizesAbove = 0;
  std::array<uint64_t, kLargestSize - kSmallestSize + 1> mSizes{};
  std::unique_ptr<PacketCapture> mCapture;
  SpinFlag mFlag;
};

}  // namespace Calverin
