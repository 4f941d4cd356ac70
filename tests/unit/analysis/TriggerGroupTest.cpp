#include <Calverin/Engine/Filter.h>
#include <Calverin/Engine/LatencyDistributionTracker.h>
#include <Calverin/Engine/PacketTagFormat.h>
#include <Calverin/Engine/RxBatch.h>
#include <Calverin/Engine/RxLock.h>
#include <Calverin/Engine/SpinFlag.h>
#include <Calverin/Engine/Trigger.h>
#include <Calverin/Engine/TriggerGroup.h>

#include "AnalysisFrames.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

namespace Calverin {
namespace {

using namespace Testing;
using std::chrono::nanoseconds;
using std::chrono::seconds;
using TimePoint = std::chrono::system_clock::time_point;

// A frame's last 16 bytes: a sequence tag, then a time tag `latency` ns old.
void Tag(Bytes& f, uint64_t sequence, int64_t latency) {
  PacketTagFormat::WriteTimeTag(f.data() + f.size() - 8, static_cast<uint64_t>((kNow - latency) / 10));
  PacketTagFormat::WriteSequenceTag(f.data() + f.size() - 16, sequence);
}

Bytes Tcp4(unsigned source, unsigned destination, size_t size) {
  Bytes f = Ethernet(false, {0x0800});
  AppendIPv4(f, 6);
  AppendTCP(f, source, destination);
  Pad(f, size);
  return f;
}

Bytes Udp6(unsigned source, unsigned destination, size_t size) {
  Bytes f = Ethernet(false, {0x86DD});
  AppendIPv6(f, 17);
  AppendUDP(f, source, destination);
  Pad(f, size);
  return f;
}

Bytes Udp4Options(unsigned source, unsigned destination, size_t size) {
  Bytes f = Ethernet(false, {0x0800});
  AppendIPv4(f, 17, 6);
  AppendUDP(f, source, destination);
  Pad(f, size);
  return f;
}

// A mix of flows, protocols and lengths, in an order that spreads every flow
// over the batch; tagged frames mostly in sequence, some out of it, some with
// a broken check word.
std::vector<Bytes> MixedFrames() {
  std::vector<Bytes> frames;
  for (unsigned i = 0; i < 120; ++i) {
    const unsigned size = 64 + (i % 7) * 50;
    const unsigned port = 2000 + i % 5;
    Bytes f;
    switch (i % 8) {
      case 0: f = Udp4(5, port, size); break;
      case 1: f = Udp4(7, 2000, 100); break;
      case 2: f = Tcp4(1, 80, size); break;
      case 3: f = Udp6(5, port, size); break;
      case 4: f = Udp4Options(5, port, size); break;
      case 5: f = Udp4(i, 53, size); break;
      case 6: f = Ethernet(false, {0x0806}), Pad(f, 60); break;
      default: f = Udp4(1, 2, size); break;
    }
    if (f.size() >= 32) Tag(f, i % 10 == 9 ? i / 2 : i + 1, 1000 + 37 * i);
    if (i % 23 == 22) f[f.size() - 16] ^= 0xFF;
    frames.push_back(std::move(f));
  }
  frames.push_back(Udp4(5, 2000, 20));  // cut short inside the UDP header
  frames.back().resize(40);
  return frames;
}

// What each trigger must end with: the filter asked frame by frame, one call per group,
// in the order the receive thread delivers the groups.
void FeedFrameByFrame(Trigger& trigger, const RxInterfaceBatch& batch, TimePoint now) {
  auto feed = [&](const RxPacketGroup& group) {
    const Filter& filter = trigger.getFilter();
    RxPacketGroup matching;
    FilterResults results;
    for (const RxPacket& entry : group) {
      if (!filter.match(entry.mData, entry.mLength, entry.mPacketInfo)) continue;
      matching.add(entry);
      results.add(entry.mLength);
    }
    if (matching.empty()) return;
    Trigger::Lock lock(trigger);
    if (trigger.needsPerFrameProcessing()) {
      trigger.process_matching_packets(lock, matching, now);
    } else {
      trigger.process_filter_results(lock, results, now);
    }
  };
  for (uint16_t used : batch.mTable.mUsed) feed(batch.mTable.mGroups[used]);
  if (!batch.mUnhashed.empty()) feed(batch.mUnhashed);
}

void ExpectSameSnapshot(const TriggerSnapshot& expected, const TriggerSnapshot& actual) {
  EXPECT_EQ(expected.mFrames, actual.mFrames);
  EXPECT_EQ(expected.mBytes, actual.mBytes);
  EXPECT_EQ(expected.mMinLength, actual.mMinLength);
  EXPECT_EQ(expected.mMaxLength, actual.mMaxLength);
  EXPECT_EQ(expected.mTimestamp, actual.mTimestamp);
  EXPECT_EQ(expected.mFirstFrameTime, actual.mFirstFrameTime);
  EXPECT_EQ(expected.mLastFrameTime, actual.mLastFrameTime);
  EXPECT_EQ(expected.mMinLatency, actual.mMinLatency);
  EXPECT_EQ(expected.mMaxLatency, actual.mMaxLatency);
  EXPECT_EQ(expected.mInvalidTimeTags, actual.mInvalidTimeTags);
  EXPECT_EQ(expected.mLatencySamples, actual.mLatencySamples);
  EXPECT_EQ(expected.mMean, actual.mMean);
  EXPECT_EQ(expected.mSumOfSquares, actual.mSumOfSquares);
  EXPECT_EQ(expected.mOutOfSequence, actual.mOutOfSequence);
  EXPECT_EQ(expected.mInvalidSequenceTags, actual.mInvalidSequenceTags);
}

void ExpectSameTrigger(Trigger& expected, Trigger& actual) {
  Trigger::Lock e(expected);
  Trigger::Lock a(actual);
  {
    SCOPED_TRACE("window");
    ExpectSameSnapshot(expected.getIntervalSnapshot(e), actual.getIntervalSnapshot(a));
  }
  {
    SCOPED_TRACE("totals");
    ExpectSameSnapshot(expected.getCumulativeSnapshot(e), actual.getCumulativeSnapshot(a));
  }
  EXPECT_EQ(expected.getLastSequenceNumber(e), actual.getLastSequenceNumber(a));
  EXPECT_EQ(expected.getSizesBelow(e), actual.getSizesBelow(a));
  EXPECT_EQ(expected.getSizesAbove(e), actual.getSizesAbove(a));
  for (uint32_t length = Trigger::kSmallestSize; length <= 400; ++length) {
    ASSERT_EQ(expected.getSizeCount(e, length), actual.getSizeCount(a, length)) << length;
  }
  EXPECT_EQ(expected.getLatencyDistribution(e).mBelow, actual.getLatencyDistribution(a).mBelow);
  EXPECT_EQ(expected.getLatencyDistribution(e).mAbove, actual.getLatencyDistribution(a).mAbove);
  EXPECT_EQ(expected.getLatencyDistribution(e).mBuckets, actual.getLatencyDistribution(a).mBuckets);
}

enum class Work { Count, Sequence, Sizes, Latency };

void Configure(Trigger& trigger, Work work, const std::string& filter) {
  trigger.setFilter(Filter::Create(filter));
  Trigger::Lock lock(trigger);
  trigger.setSnapshotInterval(lock, seconds(1), At(kNow));
  switch (work) {
    case Work::Count: break;
    case Work::Sequence: trigger.setSequenceEnabled(lock, true); break;
    case Work::Sizes: trigger.setSizeDistributionEnabled(lock, true); break;
    case Work::Latency:
      trigger.setLatencyDistributionRange(lock, nanoseconds(0), nanoseconds(10000));
      trigger.setLatencyDistributionEnabled(lock, true);
      break;
  }
}

// Every kind of filter and measurement, fed a batch at a time, ends exactly where the
// filter asked frame by frame and group by group ends: counts, lengths, windows, latency
// statistics, sequence checks and size counts.
TEST(TriggerGroupTest, BatchDeliveryEqualsFrameByFrameReference) {
  const std::vector<std::string> filters = {
      "",
      "udp dst port 2000",
      "udp dst port 2001",
      "udp dst port 53",
      "udp src port 7",
      "udp src port 5 and udp dst port 2002",
      "tcp dst port 80",
      "tcp src port 1",
      "udp dst port 9999",
      "udp",
      "tcp",
      "ip src 10.0.0.1 and ip dst 10.0.0.2 and udp src port 5 and udp dst port 2000",
      "ip src 10.0.0.1 and ip dst 10.0.0.2 and udp src port 1 and udp dst port 2",
      "ip6 src fe80::1 and ip6 dst fe80::2 and udp src port 5 and udp dst port 2003",
      "ip src 10.0.0.1 and udp dst port 2000",
      "ip src 10.0.0.1 and udp dst port 2000",
      "ip dst 10.0.0.2 and udp dst port 2001",
      "ip dst 10.0.0.2 and tcp dst port 80",
      "ip src 10.0.0.1 and ip dst 10.0.0.2",
      "ip dst 10.0.0.9",
      "ip src 10.0.0.1 and len == 100",
      "udp dst port 2000 or udp dst port 53",
      "len == 100",
      "vlan 10 and udp",
  };
  const Work works[] = {Work::Count, Work::Sequence, Work::Sizes, Work::Latency};
  std::vector<Bytes> frames = MixedFrames();
  RxBatch batch(1);
  for (const Bytes& f : frames) batch.add_packet(0, Entry(f, kNow));
  const RxInterfaceBatch& side = batch.mUnicast.mBatches[0];
  ASSERT_GT(side.mTable.mUsed.size(), 4u);
  ASSERT_FALSE(side.mUnhashed.empty());

  std::vector<std::unique_ptr<Trigger>> actual, expected;
  SpinFlag flag;
  RxLock lock(flag);
  TriggerGroup group;
  for (const std::string& filter : filters) {
    for (Work work : works) {
      // Two of a kind, so that one key or bucket holds several triggers.
      for (int twin = 0; twin < 2; ++twin) {
        actual.push_back(std::make_unique<Trigger>());
        expected.push_back(std::make_unique<Trigger>());
        Configure(*actual.back(), work, filter);
        Configure(*expected.back(), work, filter);
        group.add_trigger(lock, *actual.back());
      }
    }
  }
  // Two deliveries in one window, then one in the next, which closes the first.
  const TimePoint times[] = {At(kNow + 100), At(kNow + 200), At(kNow + 1500000000)};
  for (TimePoint now : times) {
    group.process_batch(side, now);
    for (auto& trigger : expected) FeedFrameByFrame(*trigger, side, now);
  }
  for (size_t i = 0; i < actual.size(); ++i) {
    SCOPED_TRACE(filters[i / 8] + " / measurement " + std::to_string(i % 8 / 2));
    ExpectSameTrigger(*expected[i], *actual[i]);
  }
  // A filter that matches frames actually counted them, so the table compares real work.
  Trigger::Lock any(*actual[8]);  // "udp dst port 2000", counting
  EXPECT_GT(actual[8]->getCumulativeSnapshot(any).mFrames, 0u);
}

// What sequence checks, latency statistics and the latency histogram must come to,
// worked out frame by frame the plain way, apart from the trigger's own code.
struct PlainMeasurement {
  uint64_t last = 0;
  uint64_t invalidSequence = 0;
  uint64_t outOfSequence = 0;
  uint64_t samples = 0;
  uint64_t invalidTime = 0;
  int64_t minimum = 0;
  int64_t maximum = 0;
  double mean = 0;
  double sumOfSquares = 0;
  std::vector<uint64_t> buckets = std::vector<uint64_t>(LatencyDistributionTracker::kMaxBuckets);
  uint64_t below = 0;
  uint64_t above = 0;

  void sequence(const RxPacket& f, unsigned offset) {
    if (f.mLength < offset) return;
    uint64_t counter = 0;
    const bool valid = PacketTagFormat::ReadSequenceTag(f.mData + f.mLength - offset, counter);
    if (counter == last + 1) {
      last = counter;
    } else if (!valid) {
      ++invalidSequence;
    } else if (counter > last) {
      last = counter;
    } else if (counter < last) {
      ++outOfSequence;
    }
  }

  // The histogram here spans 0 to 10 us in buckets of 10 ns.
  void latency(const RxPacket& f, unsigned offset) {
    if (f.mLength < offset) {
      ++invalidTime;
      return;
    }
    const int64_t tag = static_cast<int64_t>(10 * PacketTagFormat::ReadTimeTag(f.mData + f.mLength - offset));
    const int64_t latency = f.mReceiveTime - tag;
    if (latency < -60000000000 || latency > 60000000000) {
      ++invalidTime;
      return;
    }
    const double x = static_cast<double>(latency);
    if (++samples == 1) {
      minimum = maximum = latency;
      mean = x;
    } else {
      minimum = std::min(minimum, latency);
      maximum = std::max(maximum, latency);
      const double previous = mean;
      mean = previous + (x - previous) / static_cast<double>(samples);
      sumOfSquares = sumOfSquares + (x - previous) * (x - mean);
    }
    if (latency < 0) {
      ++below;
    } else if (latency >= 10000) {
      ++above;
    } else {
      ++buckets[static_cast<size_t>(latency / 10)];
    }
  }
};

void ExpectMeasured(const PlainMeasurement& expected, const TriggerSnapshot& actual) {
  EXPECT_EQ(expected.outOfSequence, actual.mOutOfSequence);
  EXPECT_EQ(expected.invalidSequence, actual.mInvalidSequenceTags);
  EXPECT_EQ(expected.samples, actual.mLatencySamples);
  EXPECT_EQ(expected.invalidTime, actual.mInvalidTimeTags);
  EXPECT_EQ(expected.minimum, actual.mMinLatency);
  EXPECT_EQ(expected.maximum, actual.mMaxLatency);
  EXPECT_EQ(expected.mean, actual.mMean);
  EXPECT_EQ(expected.sumOfSquares, actual.mSumOfSquares);
}

// One delivery's frames: about 90 flows, so that most of the 128 groups are used, with
// counters in order, repeated, lower and far ahead, time tags early, late, stale and a
// second one further in, broken check words in `damaged` deliveries only, and frames of
// the unhashed group too short for one tag or both.
std::vector<Bytes> MeasuredFrames(uint64_t round, int64_t receiveTime, bool damaged) {
  std::vector<Bytes> frames;
  for (unsigned j = 0; j < 120; ++j) {
    Bytes f;
    if (j % 31 == 30) {
      f = Ethernet(false, {0x0806});
      // 14 bytes: no tag fits; 20: only the time tag at 8, the sequence tag's place
      // holding addresses with a check word that does not fit.
      Pad(f, damaged && j % 2 ? 20 : 14);
    } else {
      f = Udp4(100 + j % 90, 2000, 64 + (j * 13) % 150);
    }
    uint64_t counter = round * 1000 + j + 1;
    if (j % 11 == 4) counter = round * 1000 + j;  // the previous frame's again
    if (j % 13 == 6) counter = round * 1000 - 5;
    if (j % 37 == 20) counter = round * 1000 + 500 + j;
    int64_t latency = static_cast<int64_t>((j * 37) % 11000) - 500;
    if (j % 23 == 7) latency = 15000 + j;  // beyond the histogram
    if (j % 29 == 3) latency = 70000000000;
    if (f.size() >= 24) {
      PacketTagFormat::WriteTimeTag(f.data() + f.size() - 24, static_cast<uint64_t>((receiveTime - 20000 - j) / 10));
      PacketTagFormat::WriteSequenceTag(f.data() + f.size() - 16, counter);
      if (damaged && j % 17 == 5) f[f.size() - 15] ^= 0x5A;
    }
    if (f.size() >= 8) {
      PacketTagFormat::WriteTimeTag(f.data() + f.size() - 8, static_cast<uint64_t>((receiveTime - latency) / 10));
    }
    frames.push_back(std::move(f));
  }
  // Last to come, in the unhashed group: the highest counter of the delivery (that of
  // frame 94) again, then the one after it.
  for (uint64_t counter : {round * 1000 + 594, round * 1000 + 595}) {
    Bytes f = Ethernet(false, {0x0806});
    Pad(f, 64);
    PacketTagFormat::WriteSequenceTag(f.data() + f.size() - 16, counter);
    PacketTagFormat::WriteTimeTag(f.data() + f.size() - 8, static_cast<uint64_t>((receiveTime - 300) / 10));
    frames.push_back(std::move(f));
  }
  return frames;
}

// Triggers without a filter, which measure side by side where two of them take latency,
// also with others between them, end where the plain frame-by-frame measurement ends:
// sequence checks with the check words all fitting and with some broken, latency
// samples from one group after another, with one tag position or two, and a window
// closing.
TEST(TriggerGroupTest, UnfilteredMeasurementsEqualPlainFrameByFrameOnes) {
  struct Setup {
    bool latency, distribution, sequence, sizes;
    int timeTag;  // 0: automatic
    unsigned timeOffset, sequenceOffset;
  } setups[] = {
      {true, true, false, false, 0, 8, 0},    // pairs with 2: one tag position
      {false, false, true, false, 0, 0, 16},  // sequence alone, tag position set
      {true, false, false, false, 0, 8, 0},
      {true, false, true, false, 0, 8, 16},   // pairs with 5: two tag positions
      {false, false, false, true, 0, 0, 0},   // sizes alone
      {true, false, false, false, 24, 24, 0},
      {true, false, false, true, 0, 8, 0},    // alone
  };
  SpinFlag flag;
  RxLock rxLock(flag);
  TriggerGroup group;
  std::vector<std::unique_ptr<Trigger>> triggers;
  for (const Setup& setup : setups) {
    triggers.push_back(std::make_unique<Trigger>());
    Trigger& t = *triggers.back();
    Trigger::Lock lock(t);
    t.setSnapshotInterval(lock, seconds(1), At(kNow));
    if (setup.distribution) {
      t.setLatencyDistributionRange(lock, nanoseconds(0), nanoseconds(10000));
      t.setLatencyDistributionEnabled(lock, true);
    }
    if (setup.latency) t.setLatencyEnabled(lock, true);
    if (setup.timeTag != 0) t.setTimeTagPosition(lock, setup.timeTag);
    if (setup.sequence) {
      t.setSequenceEnabled(lock, true);
      t.setSequenceTagPosition(lock, 16);
    }
    if (setup.sizes) t.setSizeDistributionEnabled(lock, true);
    group.add_trigger(rxLock, t);
  }
  std::vector<PlainMeasurement> totals(triggers.size()), windows(triggers.size());
  // Compared after every delivery: the first window is gone once the third has closed it.
  auto compare = [&] {
    for (size_t i = 0; i < triggers.size(); ++i) {
      SCOPED_TRACE("trigger " + std::to_string(i));
      Trigger::Lock lock(*triggers[i]);
      {
        SCOPED_TRACE("totals");
        ExpectMeasured(totals[i], triggers[i]->getCumulativeSnapshot(lock));
      }
      {
        SCOPED_TRACE("window");
        ExpectMeasured(windows[i], triggers[i]->getIntervalSnapshot(lock));
      }
      EXPECT_EQ(totals[i].last, triggers[i]->getLastSequenceNumber(lock));
      if (setups[i].distribution) {
        const LatencyDistributionTracker& d = triggers[i]->getLatencyDistribution(lock);
        EXPECT_EQ(totals[i].below, d.mBelow);
        EXPECT_EQ(totals[i].above, d.mAbove);
        EXPECT_TRUE(std::equal(totals[i].buckets.begin(), totals[i].buckets.end(), d.mBuckets.begin()));
      }
    }
  };
  // Two deliveries in the first window, the check words of the second all fitting; the
  // third closes that window.
  const int64_t times[] = {kNow + 100, kNow + 200, kNow + 1500000000};
  for (uint64_t round = 0; round < 3; ++round) {
    const std::vector<Bytes> frames = MeasuredFrames(round + 1, times[round], round != 1);
    RxBatch batch(1);
    for (const Bytes& f : frames) batch.add_packet(0, Entry(f, times[round]));
    const RxInterfaceBatch& side = batch.mUnicast.mBatches[0];
    ASSERT_GT(side.mTable.mUsed.size(), 50u);
    ASSERT_FALSE(side.mUnhashed.empty());
    group.process_batch(side, At(times[round]));
    if (round == 2) windows.assign(triggers.size(), PlainMeasurement());
    std::vector<const RxPacketGroup*> order;
    for (uint16_t used : side.mTable.mUsed) order.push_back(&side.mTable.mGroups[used]);
    order.push_back(&side.mUnhashed);
    for (size_t i = 0; i < triggers.size(); ++i) {
      for (PlainMeasurement* m : {&totals[i], &windows[i]}) {
        for (const RxPacketGroup* g : order) {
          if (setups[i].latency) m->latency(*(g->end() - 1), setups[i].timeOffset);
          if (setups[i].sequence) {
            for (const RxPacket& entry : *g) m->sequence(entry, setups[i].sequenceOffset);
          }
        }
      }
    }
    SCOPED_TRACE("delivery " + std::to_string(round));
    compare();
  }
  // The frames gave every outcome, so the comparison covers real work.
  const PlainMeasurement& sequence = totals[1];
  EXPECT_GT(sequence.outOfSequence, 0u);
  EXPECT_GT(sequence.invalidSequence, 0u);
  EXPECT_GT(totals[0].samples, 64u);
  EXPECT_GT(totals[0].invalidTime, 0u);
  EXPECT_GT(totals[0].below, 0u);
  EXPECT_GT(totals[0].above, 0u);
  EXPECT_GT(totals[5].samples, 64u);
  EXPECT_NE(totals[5].mean, totals[2].mean);
}

// Without a filter, a delivery whose frames all have one length and one of several
// lengths, each over several groups, fill the size counts frame by frame.
TEST(TriggerGroupTest, SizeCountsOfUnfilteredDeliveries) {
  SpinFlag flag;
  RxLock rxLock(flag);
  TriggerGroup group;
  Trigger trigger;
  Configure(trigger, Work::Sizes, "");
  group.add_trigger(rxLock, trigger);
  std::vector<uint64_t> expected(Trigger::kLargestSize + 1);
  uint64_t below = 0;
  for (const bool uniform : {true, false}) {
    std::vector<Bytes> frames;
    for (unsigned i = 0; i < 40; ++i) frames.push_back(Udp4(1 + i % 9, 2000, uniform ? 300 : 64 + (i % 4) * 100));
    frames.push_back(Ethernet(false, {0x0806}));  // below the smallest size counted
    if (uniform) frames.back() = Udp4(3, 2000, 300);
    RxBatch batch(1);
    for (const Bytes& f : frames) {
      batch.add_packet(0, Entry(f, kNow));
      if (f.size() < Trigger::kSmallestSize) {
        ++below;
      } else {
        ++expected[f.size()];
      }
    }
    ASSERT_GT(batch.mUnicast.mBatches[0].mTable.mUsed.size(), 4u);
    group.process_batch(batch.mUnicast.mBatches[0], At(kNow + 10));
  }
  Trigger::Lock lock(trigger);
  EXPECT_EQ(below, trigger.getSizesBelow(lock));
  for (uint32_t length = Trigger::kSmallestSize; length <= Trigger::kLargestSize; ++length) {
    ASSERT_EQ(expected[length], trigger.getSizeCount(lock, length)) << length;
  }
}

// Triggers leave: the key index and buckets follow, the others go on counting.
TEST(TriggerGroupTest, RemovedTriggersStopCounting) {
  std::vector<Bytes> frames;
  for (unsigned i = 0; i < 40; ++i) frames.push_back(Udp4(5, 2000 + i % 4, 80));
  RxBatch batch(1);
  for (const Bytes& f : frames) batch.add_packet(0, Entry(f, kNow));
  const RxInterfaceBatch& side = batch.mUnicast.mBatches[0];

  SpinFlag flag;
  RxLock lock(flag);
  TriggerGroup group;
  std::vector<std::unique_ptr<Trigger>> triggers;
  for (unsigned port = 2000; port < 2004; ++port) {
    triggers.push_back(std::make_unique<Trigger>());
    Configure(*triggers.back(), Work::Count, "udp dst port " + std::to_string(port));
    group.add_trigger(lock, *triggers.back());
  }
  EXPECT_FALSE(group.empty());
  group.process_batch(side, At(kNow));
  group.remove_trigger(lock, *triggers[1]);
  group.process_batch(side, At(kNow + 10));
  const uint64_t expected[] = {20, 10, 20, 20};
  for (size_t i = 0; i < triggers.size(); ++i) {
    Trigger::Lock l(*triggers[i]);
    EXPECT_EQ(expected[i], triggers[i]->getCumulativeSnapshot(l).mFrames) << i;
    EXPECT_EQ(expected[i] * 80, triggers[i]->getCumulativeSnapshot(l).mBytes) << i;
  }
  for (size_t i = 0; i < triggers.size(); ++i) {
    if (i != 1) group.remove_trigger(lock, *triggers[i]);
  }
  EXPECT_TRUE(group.empty());
  group.process_batch(side, At(kNow + 20));
  Trigger::Lock l(*triggers[0]);
  EXPECT_EQ(20u, triggers[0]->getCumulativeSnapshot(l).mFrames);
}

}  // namespace
}  // namespace Calverin
