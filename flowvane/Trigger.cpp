#include <Calverin/Engine/Trigger.h>

#include <Calverin/Engine/LatencyRun.h>
#include <Calverin/Engine/PacketTagFormat.h>
#include <Calverin/Engine/PacketTags.h>
#include <Calverin/Engine/RxPacketGroup.h>
#include <Calverin/Time/Nanoseconds.h>
#include <Calverin/Engine/SnapshotWindows.h>

#include <cstdlib>
#include <cstring>
#include <limits>
#include <stdexcept>

#include <endian.h>

namespace Calverin {
namespace {

constexpr int64_t kForever = std::numeric_limits<int64_t>::max();
constexpr int kMinTagPosition = 8;
constexpr int kMaxTagPosition = 511;

class DefaultTriggerListener : public Trigger::Listener {
 public:
  void onSnapshotCreated(Trigger::Lock&, const TriggerSnapshot&, const TriggerSnapshot&) override {}
};

DefaultTriggerListener gDefaultListener;

bool Conflict(int a, int b) { return std::abs(a - b) < 8; }

// The 8 tag bytes as one big-endian word: a tag lies at least 8 bytes before the frame's end.
inline uint64_t TagWord(const uint8_t* tag) {
  uint64_t word;
  std::memcpy(&word, tag, 8);
  return be64toh(word);
}

// Whether the tag's check word fits its counter: the ones-complement sum of the four
// 16-bit words is then 0xFFFF, so their plain sum is a non-zero multiple of 0xFFFF. As
// 2^16 leaves 1 modulo 0xFFFF, the word itself leaves what that sum leaves. Multiplied
// by the inverse of 0xFFFF modulo 2^64, exactly the multiples of 0xFFFF give their
// quotient, 0 to 2^64 / 0xFFFF; less one, the zero word drops out of that range too.
inline bool CheckWordFits(uint64_t word) {
  constexpr uint64_t kInverse = 0xFFFEFFFEFFFEFFFFull;  // 0xFFFF * kInverse == 1 modulo 2^64
  constexpr uint64_t kQuotients = ~uint64_t{0} / 0xFFFF;
  return word * kInverse - 1 < kQuotients;
}

// The frames' sequence tags checked against the highest counter seen, `last`: the next
// counter or a higher one with a valid check word moves it on, a lower one is out of
// sequence, a bad check word makes the tag invalid.
class SequenceCheck {
 public:
  explicit SequenceCheck(uint64_t last) : mLast(last) {}

  void check(const RxPacketGroup* const* groups, std::size_t count, unsigned offset) {
    // First on the guess that every check word fits, as it does but for damaged frames:
    // each tag is then valid and only the running maximum remains. A misfit found on the
    // way has the frames checked again in full.
    uint64_t last = mLast;
    uint64_t outOfSequence = 0;
    bool misfit = false;
    for (std::size_t g = 0; g < count; ++g) {
      for (const RxPacket& frame : *groups[g]) {
        if (frame.mLength < offset) continue;
        const uint64_t word = TagWord(frame.mData + frame.mLength - offset);
        misfit |= !CheckWordFits(word);
        const uint64_t counter = word & 0xFFFFFFFFFFFFull;
        outOfSequence += counter < last;
        last = counter > last ? counter : last;
      }
    }
    if (!misfit) {
      mLast = last;
      mOutOfSequence += outOfSequence;
      return;
    }
    for (std::size_t g = 0; g < count; ++g) check_in_full(*groups[g], offset);
  }

  uint64_t last() const { return mLast; }
  uint64_t invalid() const { return mInvalid; }
  uint64_t outOfSequence() const { return mOutOfSequence; }

 private:
  void check_in_full(const RxPacketGroup& group, unsigned offset) {
    for (const RxPacket& frame : group) {
      if (frame.mLength < offset) continue;
      const uint64_t word = TagWord(frame.mData + frame.mLength - offset);
      const uint64_t counter = word & 0xFFFFFFFFFFFFull;
      if (counter == mLast + 1) {
        mLast = counter;
      } else if (!CheckWordFits(word)) {
        ++mInvalid;
      } else if (counter > mLast) {
        mLast = counter;
      } else if (counter < mLast) {
        ++mOutOfSequence;
      }
    }
  }

  uint64_t mLast;
  uint64_t mInvalid = 0;
  uint64_t mOutOfSequence = 0;
};

// The latency that a frame's time tag gives, false for a tag beyond the frame or one
// more than a minute off the receive time.
inline bool TimeTagLatency(const RxPacket& frame, unsigned offset, int64_t& latency) {
  if (frame.mLength < offset) return false;
  uint64_t tag;
  std::memcpy(&tag, frame.mData + frame.mLength - offset, 8);
  latency = frame.mReceiveTime - static_cast<int64_t>(10 * le64toh(tag));
  return static_cast<uint64_t>(latency) + 60000000000ull <= 120000000000ull;
}

// One latency sample per group, its last frame's, handed to `take`, which keeps the
// per-frame cost constant; answers how many groups' tags gave none.
template <typename Take>
inline uint64_t SampleGroupLatencies(const RxPacketGroup* const* groups, std::size_t count, unsigned offset,
                                     Take&& take) {
  uint64_t invalid = 0;
  for (std::size_t g = 0; g < count; ++g) {
    if (groups[g]->empty()) continue;
    int64_t latency;
    if (!TimeTagLatency(*(groups[g]->end() - 1), offset, latency)) {
      ++invalid;
      continue;
    }
    take(latency);
  }
  return invalid;
}

}  // namespace

Trigger::Trigger()
    : mListener(&gDefaultListener),
      mFilter(Filter::Create("")),
      mNextSnapshotTime(kForever),
      mSnapshotInterval(kForever) {}

Trigger::~Trigger() = default;

void Trigger::setListener(Lock&, Listener* listener) { mListener = listener ? listener : &gDefaultListener; }

void Trigger::setHistoryLength(Lock&, std::size_t windows) { mHistoryLength = windows; }

void Trigger::update_processing_flag() {
  mPerFrameProcessing.store(mLatencyEnabled || mSequenceEnabled || mSizeDistributionEnabled || mCapture,
                            std::memory_order_relaxed);
  mMeasuresLatency.store(mLatencyEnabled, std::memory_order_relaxed);
  // The receive thread reads the flag and the filter before taking the lock.
  std::atomic_thread_fence(std::memory_order_seq_cst);
}

void Trigger::check_tags() const {
  if (mLatencyEnabled && mSequenceEnabled && !mTimeTagAutomatic && !mSequenceTagAutomatic &&
      Conflict(mTimeTagPosition, mSequenceTagPosition)) {
    throw PacketTags::ConflictingTags();
  }
}

void Trigger::setLatencyEnabled(Lock&, bool on) {
  const bool previous = mLatencyEnabled;
  mLatencyEnabled = on;
  try {
    check_tags();
  } catch (...) {
    mLatencyEnabled = previous;
    throw;
  }
  update_processing_flag();
}

void Trigger::setLatencyDistributionEnabled(Lock&, bool on) {
  const bool previousLatency = mLatencyEnabled;
  const bool previousDistribution = mLatencyDistributionEnabled;
  mLatencyEnabled = mLatencyDistributionEnabled = on;
  try {
    check_tags();
  } catch (...) {
    mLatencyEnabled = previousLatency;
    mLatencyDistributionEnabled = previousDistribution;
    throw;
  }
  update_processing_flag();
}

void Trigger::setSequenceEnabled(Lock&, bool on) {
  const bool previous = mSequenceEnabled;
  mSequenceEnabled = on;
  try {
    check_tags();
  } catch (...) {
    mSequenceEnabled = previous;
    throw;
  }
  update_processing_flag();
}

void Trigger::setSizeDistributionEnabled(Lock&, bool on) {
  mSizeDistributionEnabled = on;
  update_processing_flag();
}

void Trigger::setCaptureEnabled(Lock&, bool on) {
  if (on && !mCapture) mCapture = std::make_unique<PacketCapture>();
  if (!on) mCapture.reset();
  update_processing_flag();
}

int Trigger::effective_time_position() const {
  if (!mTimeTagAutomatic) return mTimeTagPosition;
  if (mSequenceEnabled && !mSequenceTagAutomatic && mSequenceTagPosition < 16) return mSequenceTagPosition + 8;
  return 8;
}

int Trigger::effective_sequence_position() const {
  if (!mSequenceTagAutomatic) return mSequenceTagPosition;
  if (!mLatencyEnabled) return 8;
  if (mTimeTagAutomatic) return 16;
  return mTimeTagPosition < 16 ? mTimeTagPosition + 8 : 8;
}

int Trigger::getTimeTagPosition(Lock&) const { return effective_time_position(); }
int Trigger::getSequenceTagPosition(Lock&) const { return effective_sequence_position(); }

void Trigger::set_tag_position(uint16_t& tagPosition, bool& automatic, int position) {
  if (position < kMinTagPosition || position > kMaxTagPosition) throw PacketTags::InvalidTagPosition();
  const uint16_t previous = tagPosition;
  const bool previousAutomatic = automatic;
  tagPosition = static_cast<uint16_t>(position);
  automatic = false;
  try {
    check_tags();
  } catch (...) {
    tagPosition = previous;
    automatic = previousAutomatic;
    throw;
  }
  update_processing_flag();
}

void Trigger::setTimeTagPosition(Lock&, int position) {
  set_tag_position(mTimeTagPosition, mTimeTagAutomatic, position);
}

void Trigger::setTimeTagPositionAutomatic(Lock&) {
  mTimeTagAutomatic = true;
  update_processing_flag();
}

void Trigger::setSequenceTagPosition(Lock&, int position) {
  set_tag_position(mSequenceTagPosition, mSequenceTagAutomatic, position);
}

void Trigger::setSequenceTagPositionAutomatic(Lock&) {
  mSequenceTagAutomatic = true;
  update_processing_flag();
}

void Trigger::setLatencyDistributionRange(Lock&, Nanoseconds minimum, Nanoseconds maximum) {
  // A span beyond 64 bits (very negative minimum, very large maximum) is refused like an empty one.
  const bool overflows = minimum.count() < 0 && maximum.count() > std::numeric_limits<int64_t>::max() + minimum.count();
  if (!(minimum < maximum) || overflows) throw InvalidLatencyDistributionRange(minimum.count(), maximum.count());
  const int64_t span = (maximum - minimum).count();
  mLatencyDistribution.mMinimum = minimum.count();
  mLatencyDistribution.mMaximum = maximum.count();
  mLatencyDistribution.mBucketCount =
      static_cast<uint32_t>(span < LatencyDistributionTracker::kMaxBuckets ? span : LatencyDistributionTracker::kMaxBuckets);
  mLatencyDistribution.mBucketWidth = span < 1000 ? 1 : static_cast<uint64_t>(span / 1000);
  mLatencyDistribution.clearCounters();
}

std::pair<Trigger::Nanoseconds, Trigger::Nanoseconds> Trigger::getLatencyDistributionRange(Lock&) const {
  return {Nanoseconds(mLatencyDistribution.mMinimum), Nanoseconds(mLatencyDistribution.mMaximum)};
}

void Trigger::setSnapshotInterval(Lock&, Nanoseconds interval, TimePoint now) {
  if (interval.count() <= 0) throw InvalidSnapshotInterval(interval.count());
  const int64_t at = NanosSinceEpoch(now);
  const int64_t start = at - at % interval.count();
  mSnapshotInterval = interval.count();
  // A window longer than the clock can count to simply never ends.
  mNextSnapshotTime = start > kForever - mSnapshotInterval ? kForever : start + mSnapshotInterval;
  mInterval.clear();
  mInterval.mTimestamp = start;
  mCumulative.mTimestamp = start;
}

void Trigger::closeDueWindows(Lock&, TimePoint now) { close_windows(NanosSinceEpoch(now)); }

void Trigger::clearCounters(Lock&) {
  mInterval.clear();
  mCumulative.clear();
  if (mLatencyDistributionEnabled) mLatencyDistribution.clearCounters();
  if (mSizeDistributionEnabled) {
    mSizesBelow = mSizesAbove = 0;
    mSizes.fill(0);
  }
}

void Trigger::setFilter(std::unique_ptr<Filter> filter) {
  if (!filter) throw std::invalid_argument("Trigger::setFilter: a trigger needs a filter");
  mFilter = std::move(filter);
  std::atomic_thread_fence(std::memory_order_seq_cst);
}

void Trigger::startCapture(Lock&) {
  if (mCapture) mCapture->start();
}
void Trigger::stopCapture(Lock&) {
  if (mCapture) mCapture->stop();
}
void Trigger::clearCapture(Lock&) {
  if (mCapture) mCapture->clear();
}

PacketCapture::Status Trigger::getCaptureStatus(Lock&) {
  if (!mCapture) throw std::runtime_error("This trigger does not have capture");
  return mCapture->getStatus();
}

std::vector<CapturedFrame> Trigger::getCapturedFrames(Lock&, unsigned long first, unsigned long count) {
  if (!mCapture) throw std::runtime_error("This trigger does not have a capture");
  return mCapture->getFrames(first, count);
}

void Trigger::close_windows(int64_t now) {
  if (now < mNextSnapshotTime) return;
  // The caller holds the lock; the proof must not release it, also when a listener throws.
  Lock proof(*this, std::adopt_lock);
  struct Keep {
    Lock& lock;
    ~Keep() { lock.release(); }
  } keep{proof};
  // A long silence costs at most one history's worth of idle windows, not one per interval.
  CloseDueWindows(
      mNextSnapshotTime, mSnapshotInterval, now, mHistoryLength,
      [&](int64_t) {
        mListener->onSnapshotCreated(proof, mInterval, mCumulative);
        mInterval.clear();
      },
      [&](int64_t start) {
        mInterval.mTimestamp = start;
        mCumulative.mTimestamp = start;
        mListener->onSnapshotCreated(proof, mInterval, mCumulative);
      });
  mInterval.mTimestamp = mNextSnapshotTime - mSnapshotInterval;
  mCumulative.mTimestamp = mInterval.mTimestamp;
}

void Trigger::add_totals(uint64_t count, uint64_t bytes, uint32_t minimum, uint32_t maximum, int64_t now) {
  if (count == 0) return;
  mCumulative.add_totals(count, bytes, minimum, maximum, now);
  mInterval.add_totals(count, bytes, minimum, maximum, now);
}

void Trigger::process_filter_results(Lock&, const FilterResults& results, TimePoint nowPoint) {
  const int64_t now = NanosSinceEpoch(nowPoint);
  close_windows(now);
  add_totals(results.mCount, results.mBytes, results.mMinLength, results.mMaxLength, now);
}


void Trigger::process_matching_packets(Lock& lock, const RxPacketGroup& matching, TimePoint now) {
  const RxPacketGroup* groups[] = {&matching};
  process_matching_groups(lock, groups, 1, now);
}

void Trigger::process_matching_groups(Lock& lock, const RxPacketGroup* const* groups, std::size_t count,
                                      TimePoint now) {
  // All groups share one time, so their totals add up to what one call per group would add.
  FilterResults totals;
  for (std::size_t g = 0; g < count; ++g) {
    const RxPacketGroup& group = *groups[g];
    if (group.empty()) continue;
    FilterResults results;
    results.mCount = group.size();
    results.mBytes = group.getBytes();
    results.mMinLength = group.getMinLength();
    results.mMaxLength = group.getMaxLength();
    totals.merge(results);
  }
  process_matching_groups(lock, groups, count, totals, now);
}

void Trigger::process_matching_groups(Lock&, const RxPacketGroup* const* groups, std::size_t count,
                                      const FilterResults& totals, TimePoint nowPoint) {
  const int64_t now = NanosSinceEpoch(nowPoint);
  close_windows(now);
  if (totals.mCount == 0) return;
  // Each measurement keeps counters of its own, so they may run one after the other.
  if (mLatencyEnabled) sample_latencies(groups, count);
  measure_all_but_latency(groups, count, totals, now);
}

bool Trigger::process_matching_groups_together(Lock& first, Lock& second, const RxPacketGroup* const* groups,
                                               std::size_t count, const FilterResults& totals, TimePoint nowPoint) {
  Trigger& a = *first.mutex();
  Trigger& b = *second.mutex();
  const int64_t now = NanosSinceEpoch(nowPoint);
  // Closing a window calls out to the listener, which must find only its own trigger
  // locked; so must a capture, which hands its buffers over.
  if (now >= a.mNextSnapshotTime || now >= b.mNextSnapshotTime || a.mCapture || b.mCapture) return false;
  if (!a.mLatencyEnabled || !b.mLatencyEnabled) return false;
  if (totals.mCount == 0) return true;
  a.measure_all_but_latency(groups, count, totals, now);
  b.measure_all_but_latency(groups, count, totals, now);
  const unsigned offset = static_cast<unsigned>(a.effective_time_position());
  if (offset != static_cast<unsigned>(b.effective_time_position())) {
    a.sample_latencies(groups, count);
    b.sample_latencies(groups, count);
    return true;
  }
  // Both take the same samples, one per group as it comes: their four chains of divisions
  // run side by side, and the tag reads and histogram buckets fit in while they wait.
  LatencyRun aWindow(a.mInterval);
  LatencyRun aTotal(a.mCumulative);
  LatencyRun bWindow(b.mInterval);
  LatencyRun bTotal(b.mCumulative);
  const bool aHistogram = a.mLatencyDistributionEnabled;
  const bool bHistogram = b.mLatencyDistributionEnabled;
  const uint64_t aReciprocal = a.mLatencyDistribution.reciprocal();
  const uint64_t bReciprocal = b.mLatencyDistribution.reciprocal();
  const uint64_t invalid = SampleGroupLatencies(groups, count, offset, [&](int64_t latency) {
    aWindow.add(latency);
    aTotal.add(latency);
    bWindow.add(latency);
    bTotal.add(latency);
    if (aHistogram) a.mLatencyDistribution.add(latency, aReciprocal);
    if (bHistogram) b.mLatencyDistribution.add(latency, bReciprocal);
  });
  aWindow.store(a.mInterval);
  aTotal.store(a.mCumulative);
  bWindow.store(b.mInterval);
  bTotal.store(b.mCumulative);
  for (Trigger* t : {&a, &b}) {
    t->mInterval.mInvalidTimeTags += invalid;
    t->mCumulative.mInvalidTimeTags += invalid;
  }
  return true;
}

void Trigger::measure_all_but_latency(const RxPacketGroup* const* groups, std::size_t count,
                                      const FilterResults& totals, int64_t now) {
  add_totals(totals.mCount, totals.mBytes, totals.mMinLength, totals.mMaxLength, now);
  if (mSequenceEnabled) {
    const unsigned offset = static_cast<unsigned>(effective_sequence_position());
    SequenceCheck check(mLastSequenceNumber);
    check.check(groups, count, offset);
    mLastSequenceNumber = check.last();
    mInterval.mInvalidSequenceTags += check.invalid();
    mCumulative.mInvalidSequenceTags += check.invalid();
    mInterval.mOutOfSequence += check.outOfSequence();
    mCumulative.mOutOfSequence += check.outOfSequence();
  }
  if (mCapture) {
    for (std::size_t g = 0; g < count; ++g) mCapture->add_group(*groups[g]);
  }
  if (mSizeDistributionEnabled && totals.mMinLength == totals.mMaxLength) {
    // Frames all of one length, as a stream sends them, are counted at once.
    count_size(totals.mMinLength, totals.mCount);
  } else if (mSizeDistributionEnabled) {
    for (std::size_t g = 0; g < count; ++g) {
      const RxPacketGroup& group = *groups[g];
      // A group whose frames are all one length counts them at once.
      if (group.getMinLength() == group.getMaxLength() && group.getMaxLength() != 0) {
        count_size(group.getMinLength(), group.size());
      } else {
        for (const RxPacket& entry : group) count_size(entry.mLength, 1);
      }
    }
  }
}

void Trigger::count_size(uint32_t length, uint64_t frames) {
  if (length < kSmallestSize) {
    mSizesBelow += frames;
  } else if (length > kLargestSize) {
    mSizesAbove += frames;
  } else {
    mSizes[length - kSmallestSize] += frames;
  }
}

void Trigger::process_timestamp(const RxPacket& frame, unsigned offset) {
  int64_t latency;
  if (!TimeTagLatency(frame, offset, latency)) {
    ++mInterval.mInvalidTimeTags;
    ++mCumulative.mInvalidTimeTags;
    return;
  }
  LatencyRun window(mInterval);
  LatencyRun total(mCumulative);
  window.add(latency);
  total.add(latency);
  window.store(mInterval);
  total.store(mCumulative);
  if (mLatencyDistributionEnabled) mLatencyDistribution.add(latency);
}

void Trigger::sample_latencies(const RxPacketGroup* const* groups, std::size_t count) {
  // The window's and the totals' statistics run side by side in registers, and the tag
  // reads and histogram buckets fit in while their divisions wait.
  const unsigned offset = static_cast<unsigned>(effective_time_position());
  LatencyRun window(mInterval);
  LatencyRun total(mCumulative);
  const bool histogram = mLatencyDistributionEnabled;
  const uint64_t reciprocal = mLatencyDistribution.reciprocal();
  const uint64_t invalid = SampleGroupLatencies(groups, count, offset, [&](int64_t latency) {
    window.add(latency);
    total.add(latency);
    if (histogram) mLatencyDistribution.add(latency, reciprocal);
  });
  window.store(mInterval);
  total.store(mCumulative);
  mInterval.mInvalidTimeTags += invalid;
  mCumulative.mInvalidTimeTags += invalid;
}

}  // namespace Calverin
