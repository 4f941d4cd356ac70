// Counters, snapshot windows, history and size distribution of a frame.
#include <Calverin/Controllers/FrameController.h>

#include <Calverin/Communication/Exceptions.h>
#include <Calverin/Controllers/FrameControllerImpl.h>
#include <Calverin/Time/Nanoseconds.h>
#include <Calverin/Controllers/SnapshotBufferLimit.h>

#include <algorithm>
#include <chrono>

namespace Calverin {
namespace {

namespace CF = Communication::Frame;


// The entries that need a counted frame only when there is one.
CF::Counters ToCounters(const BasicSnapshot& snapshot, int64_t timestamp, int64_t interval) {
  CF::Counters counters;
  counters.add(CF::PacketCount, static_cast<long>(snapshot.mPackets));
  counters.add(CF::ByteCount, static_cast<long>(snapshot.mBytes));
  counters.add(CF::Timestamp, timestamp);
  counters.add(CF::IntervalDuration, interval);
  // With no packets, no frame has set the first and last timestamps or the size bounds, so an
  // empty window yields only the four totals above.
  if (snapshot.mPackets != 0) {
    counters.add(CF::TimestampFirst, snapshot.mFirst);
    counters.add(CF::TimestampLast, snapshot.mLast);
    counters.add(CF::FramesizeMinimum, static_cast<long>(snapshot.mMinSize));
    counters.add(CF::FramesizeMaximum, static_cast<long>(snapshot.mMaxSize));
  }
  return counters;
}

}  // namespace

// The first closed window seeds the running total and each later one is added to it. Both buffers
// get one entry per window: windows of 3 and 5 packets give interval entries 3 and 5, and
// cumulative entries 3 and 8.
void FrameController::Impl::onSnapshotCreated(TxLock&, const BasicSnapshot& window) {
  if (mCumulative) {
    mCumulative->add(window);
  } else {
    mCumulative = window;
  }
  mIntervalSnapshots.push_back(window);
  BasicSnapshot total = *mCumulative;
  // The total carries the closing window's timestamp, so matching entries in both buffers describe
  // the same moment.
  total.mTimestamp = window.mTimestamp;
  mCumulativeSnapshots.push_back(total);
}

std::int64_t FrameController::getSnapshotInterval() const { return mImpl->mSnapshotInterval; }

void FrameController::setSnapshotInterval(std::chrono::nanoseconds interval) {
  Impl& d = *mImpl;
  // Refused here, before the lock, in the words clients know.
  if (interval.count() <= 0)
    CALVERIN_COMMUNICATION_THROW(Communication::ConfigError, std::string("InvalidSnapshotInterval"));
  // The stream packet and the stored interval change under one lock, so any reader holding the
  // lock sees them agree.
  TxLock lock = d.lockTx();
  d.mStreamPacket.setSnapshotInterval(lock, interval, std::chrono::system_clock::now());
  d.mSnapshotInterval = interval.count();
}

std::uint32_t FrameController::getSnapshotBufferLength() const {
  TxLock lock = mImpl->lockTx();
  return mImpl->mSnapshotBufferLength;
}

void FrameController::setSnapshotBufferLength(long length) {
  Impl& d = *mImpl;
  // A negative length compares as a huge one.
  if (static_cast<std::uint64_t>(length) > static_cast<std::uint64_t>(kMaxSnapshotBufferLength))
    CALVERIN_COMMUNICATION_THROW(Communication::ConfigError, "Invalid snapshot buffer length: " + std::to_string(length));
  TxLock lock = d.lockTx();
  d.mSnapshotBufferLength = static_cast<uint32_t>(length);
  // Both keep their oldest windows when they shrink.
  d.mIntervalSnapshots.set_capacity(d.mSnapshotBufferLength);
  d.mCumulativeSnapshots.set_capacity(d.mSnapshotBufferLength);
}

void FrameController::clearCounters() {
  Impl& d = *mImpl;
  TxLock lock = d.lockTx();
  // With the running total gone, the next closed window seeds a new one, as in onSnapshotCreated.
  d.mCumulative = boost::none;
  d.mIntervalSnapshots.clear();
  d.mCumulativeSnapshots.clear();
  d.mStreamPacket.clearCounters(lock);
}

CF::Result FrameController::getCurrentCounters() {
  Impl& d = *mImpl;
  BasicSnapshot x;
  int64_t now;
  {
    TxLock lock = d.lockTx();
    now = SystemNanosNow();
    // Windows whose time has passed are closed first so that the totals include them; before any
    // window has closed there is no running total, and the open window is reported.
    d.mStreamPacket.closeWindows(lock, now);
    x = d.mCumulative ? *d.mCumulative : d.mStreamPacket.getWindow();
  }
  // The counters are built from the copy after the lock is released; the result carries the call
  // time, while the counters keep the snapshot's own timestamp.
  return CF::Result(now, ToCounters(x, x.mTimestamp, d.mSnapshotInterval));
}

CF::History FrameController::getHistoryCounters() {
  Impl& d = *mImpl;
  CF::History history;
  TxLock lock = d.lockTx();
  history.mTimestamp = SystemNanosNow();
  d.mStreamPacket.closeWindows(lock, history.mTimestamp);
  // One more slot each for the open-window entry appended at the end.
  history.mCumulativeSnapshots.reserve(d.mCumulativeSnapshots.size() + 1);
  history.mIntervalSnapshots.reserve(d.mIntervalSnapshots.size() + 1);
  for (const BasicSnapshot& s : d.mCumulativeSnapshots)
    history.mCumulativeSnapshots.push_back(ToCounters(s, s.mTimestamp, d.mSnapshotInterval));
  for (const BasicSnapshot& s : d.mIntervalSnapshots)
    history.mIntervalSnapshots.push_back(ToCounters(s, s.mTimestamp, d.mSnapshotInterval));
  // Draining the buffers means the next call returns only windows closed after this one.
  d.mCumulativeSnapshots.clear();
  d.mIntervalSnapshots.clear();
  const BasicSnapshot& window = d.mStreamPacket.getWindow();
  // The last cumulative entry is the running total, or the open window itself before any window
  // has closed, stamped with the open window's time.
  const BasicSnapshot& total = d.mCumulative ? *d.mCumulative : window;
  history.mCumulativeSnapshots.push_back(ToCounters(total, window.mTimestamp, d.mSnapshotInterval));
  history.mIntervalSnapshots.push_back(ToCounters(window, window.mTimestamp, d.mSnapshotInterval));
  return history;
}

CF::FrameSizeModifierResult FrameController::getSizeDistributionResult() {
  Impl& d = *mImpl;
  // Room made before the lock: the transmit thread waits on it.
  std::vector<uint64_t> histogram(StreamPacket::kHistogramSize);
  BasicSnapshot x;
  CF::FrameSizeModifierResult result;
  {
    TxLock lock = d.lockTx();
    result.mTimestamp = SystemNanosNow();
    d.mStreamPacket.closeWindows(lock, result.mTimestamp);
    x = d.mCumulative ? *d.mCumulative : d.mStreamPacket.getWindow();
    const std::vector<uint64_t>& counts = d.mStreamPacket.getSizeHistogram();
    // Only the counts are copied under the lock; the map is built after it is released.
    std::copy(counts.begin(), counts.end(), histogram.begin());
  }
  result.mCounters = ToCounters(x, x.mTimestamp, d.mSnapshotInterval);
  // Every size but 0, counted or not; the histogram has no slot for 8192.
  for (unsigned size = 1; size < StreamPacket::kHistogramSize; ++size)
    result.mSizes.emplace_hint(result.mSizes.end(), static_cast<int>(size), static_cast<long>(histogram[size]));
  return result;
}

}  // namespace Calverin
