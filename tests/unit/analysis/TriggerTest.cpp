/*
 * Tests Trigger by feeding it filter results and groups of tagged frames, then reading its
 * interval and cumulative snapshots, sequence and latency counters, latency and size histograms,
 * tag positions and capture errors. Each test takes a Trigger::Lock on its trigger first and
 * passes it to every call. TaggedFrames builds frames that carry a sequence tag and a time tag at
 * their end, and Recorder keeps the snapshot pairs the trigger hands to its listener. One test
 * checks LatencyDistributionTracker on its own, comparing bucketing by a precomputed reciprocal
 * against bucketing by division.
 */
#include <Calverin/Engine/LatencyDistributionTracker.h>
#include <Calverin/Engine/PacketTagFormat.h>
#include <Calverin/Engine/PacketTags.h>
#include <Calverin/Engine/Trigger.h>

#include "AnalysisFrames.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <random>
#include <vector>

namespace Calverin {
namespace {

using namespace Testing;
using std::chrono::nanoseconds;
using std::chrono::seconds;
using TimePoint = std::chrono::system_clock::time_point;

// Frames with a time tag in the last 8 bytes and a sequence tag before it.
struct TaggedFrames {
  RxPacketGroup group;
  std::vector<Bytes> storage;

  // Reserving room for 256 frames keeps the stored frames from being moved while at most that many
  // are added.
  TaggedFrames() { storage.reserve(256); }
  // The latency is in nanoseconds and the time tag is written in tens of nanoseconds. For example,
  // latency 1000 stores (kNow - 1000) / 10. The sequence tag starts 16 bytes from the end,
  // directly ahead of the 8-byte time tag, so size must be at least 16.
  void add(uint64_t sequence, int64_t latency, size_t size = 64, bool goodCheck = true) {
    Bytes f = Udp4(1, 2, size);
    PacketTagFormat::WriteTimeTag(f.data() + f.size() - 8, static_cast<uint64_t>((kNow - latency) / 10));
    PacketTagFormat::WriteSequenceTag(f.data() + f.size() - 16, sequence);
    // Flipping the sequence tag's first byte makes its check fail while the rest of the tag stays
    // intact.
    if (!goodCheck) f[f.size() - 16] ^= 0xFF;
    storage.push_back(f);
    group.add(Entry(storage.back(), kNow));
  }
};

// Stores each pair passed to the listener in call order: interval snapshots in windows and
// cumulative ones in totals.
struct Recorder : Trigger::Listener {
  void onSnapshotCreated(Trigger::Lock&, const TriggerSnapshot& interval, const TriggerSnapshot& cumulative) override {
    windows.push_back(interval);
    totals.push_back(cumulative);
  }
  std::vector<TriggerSnapshot> windows, totals;
};

TEST(TriggerTest, CountsGroupsInAlignedWindows) {
  Trigger trigger;
  Recorder recorder;
  Trigger::Lock lock(trigger);
  trigger.setListener(lock, &recorder);
  trigger.setSnapshotInterval(lock, seconds(1), At(kNow + 200000000));
  FilterResults results;
  results.add(64);
  results.add(100);
  trigger.process_filter_results(lock, results, At(kNow + 300000000));
  EXPECT_EQ(2u, trigger.getIntervalSnapshot(lock).mFrames);
  EXPECT_EQ(kNow, trigger.getIntervalSnapshot(lock).mTimestamp);
  // After 2.5 s of silence the next group reports both missed windows, the empty one too.
  trigger.process_filter_results(lock, results, At(kNow + 2500000000));
  // The window [kNow, +1 s) holds the first two frames, and [+1 s, +2 s) is reported with no
  // frames. The second batch falls in the window starting at +2 s, which is still open.
  ASSERT_EQ(2u, recorder.windows.size());
  EXPECT_EQ(2u, recorder.windows[0].mFrames);
  EXPECT_EQ(64u, recorder.windows[0].mMinLength);
  EXPECT_EQ(100u, recorder.windows[0].mMaxLength);
  EXPECT_EQ(0u, recorder.windows[1].mFrames);
  EXPECT_EQ(kNow + 1000000000, recorder.windows[1].mTimestamp);
  // The cumulative totals include both batches: 4 frames and 2 * (64 + 100) = 328 bytes.
  EXPECT_EQ(4u, trigger.getCumulativeSnapshot(lock).mFrames);
  EXPECT_EQ(328u, trigger.getCumulativeSnapshot(lock).mBytes);
  EXPECT_THROW(trigger.setSnapshotInterval(lock, nanoseconds(0), At(kNow)), Trigger::InvalidSnapshotInterval);
}

// Only a counter lower than the highest one seen so far is out of sequence. A gap, such as 3
// followed by 5, does not count. In {10, 3, 11, 12, 4}, both 3 and 4 are below the highest, which
// gives 2, and the last sequence number stays at the highest, 12.
TEST(TriggerTest, SequenceCountsOnlyCountersBelowTheHighest) {
  struct Case {
    std::vector<uint64_t> counters;
    uint64_t outOfSequence;
    uint64_t last;
  } cases[] = {
      {{1, 2, 3, 5, 4}, 1, 5},
      {{0, 1, 2}, 0, 2},
      {{10, 3, 11, 12, 4}, 2, 12},
  };
  for (const Case& c : cases) {
    Trigger trigger;
    Trigger::Lock lock(trigger);
    trigger.setSequenceEnabled(lock, true);
    // Positions count back from the frame's end.
    trigger.setSequenceTagPosition(lock, 16);  // behind it the frames' time tag
    for (size_t i = 0; i < c.counters.size(); ++i) {
      TaggedFrames frames;
      frames.add(c.counters[i], 0);
      trigger.process_matching_packets(lock, frames.group, At(kNow));
      // For the first case, this checks that the skip from 3 to 5 adds nothing before 4 arrives.
      if (c.counters == std::vector<uint64_t>{1, 2, 3, 5, 4} && i < 4) {
        EXPECT_EQ(0u, trigger.getCumulativeSnapshot(lock).mOutOfSequence);
      }
    }
    EXPECT_EQ(c.outOfSequence, trigger.getCumulativeSnapshot(lock).mOutOfSequence);
    EXPECT_EQ(c.last, trigger.getLastSequenceNumber(lock));
    EXPECT_EQ(c.counters.size(), trigger.getCumulativeSnapshot(lock).mFrames);
  }
}

TEST(TriggerTest, BadCheckWordIsAcceptedOnlyForTheNextCounter) {
  Trigger trigger;
  Trigger::Lock lock(trigger);
  trigger.setSequenceEnabled(lock, true);
  trigger.setSequenceTagPosition(lock, 16);
  TaggedFrames frames;
  // Counter 1 is kept as the last sequence number even though its check is corrupt. Counter 7 is
  // rejected, leaves the last number at 1, and is counted as invalid in both snapshots.
  frames.add(1, 0, 64, false);   // the next one: taken without looking at the check
  frames.add(7, 0, 64, false);   // any other: must verify
  trigger.process_matching_packets(lock, frames.group, At(kNow));
  EXPECT_EQ(1u, trigger.getLastSequenceNumber(lock));
  EXPECT_EQ(1u, trigger.getCumulativeSnapshot(lock).mInvalidSequenceTags);
  EXPECT_EQ(1u, trigger.getIntervalSnapshot(lock).mInvalidSequenceTags);
}

TEST(TriggerTest, LatencyTakesOneSamplePerGroupWithWelfordStatistics) {
  Trigger trigger;
  Trigger::Lock lock(trigger);
  trigger.setLatencyEnabled(lock, true);
  TaggedFrames hundred;
  for (int i = 0; i < 100; ++i) hundred.add(static_cast<uint64_t>(i), 1000 + i * 10);
  trigger.process_matching_packets(lock, hundred.group, At(kNow));
  EXPECT_EQ(1u, trigger.getCumulativeSnapshot(lock).mLatencySamples);
  EXPECT_EQ(1990, trigger.getCumulativeSnapshot(lock).mMinLatency);  // the last frame's
  for (int64_t latency : {2000, 4000, 9000}) {
    TaggedFrames one;
    one.add(0, latency);
    trigger.process_matching_packets(lock, one.group, At(kNow));
  }
  const TriggerSnapshot& s = trigger.getCumulativeSnapshot(lock);
  EXPECT_EQ(4u, s.mLatencySamples);
  EXPECT_EQ(1990, s.mMinLatency);
  EXPECT_EQ(9000, s.mMaxLatency);
  // The expected mean is 16990 / 4 = 4247.5. The squared deviations divided by n - 1 give the
  // sample variance, which must equal mSumOfSquares / (samples - 1).
  const double mean = (1990.0 + 2000 + 4000 + 9000) / 4;
  double squares = 0;
  for (double x : {1990.0, 2000.0, 4000.0, 9000.0}) squares += (x - mean) * (x - mean);
  EXPECT_NEAR(mean, s.mMean, 1e-6);
  EXPECT_NEAR(squares / 3, s.mSumOfSquares / (s.mLatencySamples - 1), 1e-3);
  // The frame count covers every frame: 100 from the first group plus 3 single-frame groups.
  EXPECT_EQ(103u, s.mFrames);
}

TEST(TriggerTest, StaleOrMissingTimeTagsCountAsInvalid) {
  Trigger trigger;
  Trigger::Lock lock(trigger);
  trigger.setLatencyEnabled(lock, true);
  TaggedFrames stale;
  // The 61 s old tag is rejected, and so is the 5-byte frame below, which is too short to hold an
  // 8-byte time tag.
  stale.add(0, 61000000000);  // 61 s old
  trigger.process_matching_packets(lock, stale.group, At(kNow));
  const Bytes tiny(5, 0);
  RxPacketGroup shortGroup;
  shortGroup.add(Entry(tiny, kNow));
  trigger.process_matching_packets(lock, shortGroup, At(kNow));
  EXPECT_EQ(2u, trigger.getCumulativeSnapshot(lock).mInvalidTimeTags);
  EXPECT_EQ(0u, trigger.getCumulativeSnapshot(lock).mLatencySamples);
  EXPECT_EQ(2u, trigger.getCumulativeSnapshot(lock).mFrames);  // still counted
}

TEST(TriggerTest, LatencyHistogramFollowsItsRange) {
  struct Case {
    int64_t minimum, maximum, latency;
    int64_t bucket;  // -1: none
    bool above;
  } cases[] = {
      {0, 1500, 1200, -1, false},  // 1000 buckets of 1 ns: beyond the last bucket
      {0, 1500, 1500, -1, true},
      {0, 500, 490, 490, false},  // 500 buckets of 1 ns
      {0, 1000000, 2500, 2, false},
  };
  // Each case sets a range of its own. 0..500 gives 1 ns buckets, so 490 lands in bucket 490.
  // 0..1000000 is split into 1000 buckets of 1000 ns, so 2500 lands in bucket 2. In 0..1500, a
  // latency equal to the maximum counts as above.
  for (const Case& c : cases) {
    Trigger trigger;
    Trigger::Lock lock(trigger);
    trigger.setLatencyDistributionEnabled(lock, true);
    EXPECT_TRUE(trigger.isLatencyEnabled(lock));
    trigger.setLatencyDistributionRange(lock, nanoseconds(c.minimum), nanoseconds(c.maximum));
    TaggedFrames f;
    f.add(0, c.latency);
    trigger.process_matching_packets(lock, f.group, At(kNow));
    const LatencyDistributionTracker& d = trigger.getLatencyDistribution(lock);
    EXPECT_EQ(c.above ? 1u : 0u, d.mAbove) << c.maximum << " " << c.latency;
    uint64_t total = 0;
    for (uint64_t n : d.mBuckets) total += n;
    EXPECT_EQ(c.bucket >= 0 ? 1u : 0u, total);
    if (c.bucket >= 0) { EXPECT_EQ(1u, d.mBuckets[static_cast<size_t>(c.bucket)]); }
  }
  Trigger trigger;
  Trigger::Lock lock(trigger);
  EXPECT_THROW(trigger.setLatencyDistributionRange(lock, nanoseconds(5), nanoseconds(5)),
               Trigger::InvalidLatencyDistributionRange);
  trigger.setLatencyDistributionEnabled(lock, false);
  EXPECT_FALSE(trigger.isLatencyEnabled(lock));
}

// Buckets found by the width's reciprocal match one division per sample, over widths
// that are powers of two, odd, large and 1, and offsets up to the top of the range,
// where the reciprocal's rounding matters most.
TEST(TriggerTest, LatencyHistogramBucketsByReciprocalAsByDivision) {
  // The widths include 1, small odd numbers, a prime, powers of two and values near the 64-bit
  // limit.
  const uint64_t widths[] = {1, 2, 3, 7, 1000, 999983, 1000000, 4294967296ull, 6148914691236517205ull,
                             9223372036854775807ull};
  std::mt19937_64 random(7);
  for (uint64_t width : widths) {
    LatencyDistributionTracker single;
    single.mMinimum = -1000;
    single.mMaximum = std::numeric_limits<int64_t>::max() - 1000;  // offsets stay within 63 bits
    single.mBucketWidth = width;
    single.mBucketCount = LatencyDistributionTracker::kMaxBuckets;
    LatencyDistributionTracker many = single;
    // These samples sit just below, at and above the minimum, and at the top of the range.
    std::vector<int64_t> samples = {-1001, -1000, -999, 0, single.mMaximum, single.mMaximum - 1};
    for (uint64_t k = 1; k < 1000; k += 97) {
      // Either side of a bucket boundary, where it lies below the top of the range.
      if (width > (static_cast<uint64_t>(std::numeric_limits<int64_t>::max()) - 1001) / k) break;
      samples.push_back(static_cast<int64_t>(k * width) - 1000);
      samples.push_back(static_cast<int64_t>(k * width) - 1001);
    }
    // Shifting right by 1 to 63 bits spreads the random samples over every magnitude below 2^63.
    // Subtracting 1000 puts some of them below the minimum.
    for (int i = 0; i < 200; ++i) samples.push_back(static_cast<int64_t>(random() >> (1 + i % 63)) - 1000);
    for (int64_t sample : samples) single.add(sample);
    // The reciprocal is computed once, and each add on this tracker uses it in place of a
    // division.
    const uint64_t reciprocal = many.reciprocal();
    for (int64_t sample : samples) many.add(sample, reciprocal);
    EXPECT_EQ(single.mBelow, many.mBelow) << width;
    EXPECT_EQ(single.mAbove, many.mAbove) << width;
    EXPECT_EQ(single.mBuckets, many.mBuckets) << width;
  }
}

TEST(TriggerTest, SizeDistributionBuckets) {
  Trigger trigger;
  Trigger::Lock lock(trigger);
  trigger.setSizeDistributionEnabled(lock, true);
  EXPECT_TRUE(trigger.needsPerFrameProcessing());
  std::vector<Bytes> frames;
  for (size_t size : {59, 60, 8192, 8193}) frames.push_back(Bytes(size, 0));
  RxPacketGroup group;
  for (const Bytes& f : frames) group.add(Entry(f));
  trigger.process_matching_packets(lock, group, At(kNow));
  // 59 is below the tracked sizes, 60 and 8192 are tracked individually as the two ends, and 8193
  // is above.
  EXPECT_EQ(1u, trigger.getSizesBelow(lock));
  EXPECT_EQ(1u, trigger.getSizeCount(lock, 60));
  EXPECT_EQ(1u, trigger.getSizeCount(lock, 8192));
  EXPECT_EQ(1u, trigger.getSizesAbove(lock));
}

TEST(TriggerTest, TagPositionsAndConflicts) {
  {
    Trigger trigger;
    Trigger::Lock lock(trigger);
    trigger.setLatencyEnabled(lock, true);
    trigger.setSequenceEnabled(lock, true);
    // With both positions automatic, the time tag takes the last 8 bytes and the sequence tag the
    // 8 bytes before it.
    EXPECT_EQ(8, trigger.getTimeTagPosition(lock));
    EXPECT_EQ(16, trigger.getSequenceTagPosition(lock));
  }
  {
    Trigger trigger;
    Trigger::Lock lock(trigger);
    trigger.setTimeTagPosition(lock, 10);
    trigger.setLatencyEnabled(lock, true);
    trigger.setSequenceTagPosition(lock, 14);
    // A tag at position p covers bytes p to p - 7 from the end. Time at 10 covers 10..3 and
    // sequence at 14 covers 14..7, so they overlap. The failed enable leaves sequence off, while
    // 18 (covering 18..11) fits.
    EXPECT_THROW(trigger.setSequenceEnabled(lock, true), PacketTags::ConflictingTags);
    EXPECT_FALSE(trigger.isSequenceEnabled(lock));
    trigger.setSequenceTagPosition(lock, 18);
    trigger.setSequenceEnabled(lock, true);
    // The rejected move leaves the time tag at 10. Position 7 is closer to the end than an 8-byte
    // tag allows, and 512 is rejected as too far back.
    EXPECT_THROW(trigger.setTimeTagPosition(lock, 20), PacketTags::ConflictingTags);
    EXPECT_EQ(10, trigger.getTimeTagPosition(lock));
    EXPECT_THROW(trigger.setTimeTagPosition(lock, 7), PacketTags::InvalidTagPosition);
    EXPECT_THROW(trigger.setTimeTagPosition(lock, 512), PacketTags::InvalidTagPosition);
  }
  {
    Trigger trigger;
    Trigger::Lock lock(trigger);
    trigger.setLatencyEnabled(lock, true);
    trigger.setTimeTagPosition(lock, 12);
    EXPECT_EQ(20, trigger.getSequenceTagPosition(lock));  // automatic: right before it
    trigger.setSequenceEnabled(lock, true);
    trigger.setTimeTagPositionAutomatic(lock);
    trigger.setSequenceTagPosition(lock, 9);
    // An automatic time tag goes right before the sequence tag, at 9 + 8 = 17, just as the
    // automatic sequence tag above went to 12 + 8 = 20.
    EXPECT_EQ(17, trigger.getTimeTagPosition(lock));
  }
}

TEST(TriggerTest, CaptureQueriesWithoutCaptureFail) {
  Trigger trigger;
  Trigger::Lock lock(trigger);
  // The two queries throw with slightly different messages, and each message is matched exactly.
  try {
    trigger.getCaptureStatus(lock);
    FAIL();
  } catch (const std::runtime_error& e) {
    EXPECT_STREQ("This trigger does not have capture", e.what());
  }
  try {
    trigger.getCapturedFrames(lock, 0, 1);
    FAIL();
  } catch (const std::runtime_error& e) {
    EXPECT_STREQ("This trigger does not have a capture", e.what());
  }
  EXPECT_FALSE(trigger.needsPerFrameProcessing());
}

}  // namespace
}  // namespace Calverin
