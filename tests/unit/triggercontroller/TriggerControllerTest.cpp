/*
 * Tests TriggerController on the fixture's software port. It checks which measurements each
 * factory switches on and the defaults each starts with. It also checks how the setters for time
 * tag format, latency range, snapshot settings, tag positions and filter refuse bad input while
 * keeping the earlier setting. Each controller wraps a Trigger whose flags are read under a
 * Trigger::Lock. The last test destroys a controller and checks that it leaves the RPC registry
 * while the port keeps working.
 */
#include "TriggerFixture.h"

#include <Calverin/Engine/BPFFilter.h>
#include <Calverin/Engine/Filter.h>
#include <Calverin/Engine/PacketTags.h>

#include <climits>
#include <string>

namespace Calverin {
namespace {

using namespace Testing;
using std::chrono::nanoseconds;
namespace C = Communication;

using TriggerControllerTest = TriggerFixture;

TEST_F(TriggerControllerTest, EachKindSwitchesOnItsMeasurementAndStartsWithTheDefaults) {
  // One row per factory, with the measurement flags it must leave switched on.
  struct Kind {
    const char* name;
    TriggerController& (*create)(FlowvanePortController&);
    bool latency, distribution, sequence, sizes, capture;
  } kinds[] = {
      {"basic", &TriggerController::CreateBasicCounter, false, false, false, false, false},
      {"latency", &TriggerController::CreateLatencyTracker, true, false, false, false, false},
      {"distribution", &TriggerController::CreateLatencyDistributionTracker, true, true, false, false, false},
      {"sequence", &TriggerController::CreateSequenceTracker, false, false, true, false, false},
      {"sizes", &TriggerController::CreateSizeDistributionTracker, false, false, false, true, false},
      {"capture", &TriggerController::CreateCapture, false, false, false, false, true},
  };
  // Remote ids end in a number from one counter shared by all kinds, so each controller made in
  // the loop must get the previous number plus one. -1 marks the first pass, which has nothing to
  // compare against.
  long previous = -1;
  for (const Kind& kind : kinds) {
    SCOPED_TRACE(kind.name);
    TriggerController& controller = kind.create(port());
    Trigger& trigger = controller.getTrigger();
    {
      // The flags are read under the trigger's lock, which is released at the end of the block.
      Trigger::Lock lock(trigger);
      EXPECT_EQ(trigger.isLatencyEnabled(lock), kind.latency);
      EXPECT_EQ(trigger.isLatencyDistributionEnabled(lock), kind.distribution);
      EXPECT_EQ(trigger.isSequenceEnabled(lock), kind.sequence);
      EXPECT_EQ(trigger.isSizeDistributionEnabled(lock), kind.sizes);
      EXPECT_EQ(trigger.hasCapture(lock), kind.capture);
    }
    // One counter for every kind: the numbers follow one another.
    const std::string id = controller.getRemoteId().toString();
    const std::string prefix = "Calverin::TriggerController_";
    ASSERT_EQ(id.compare(0, prefix.size(), prefix), 0) << id;
    const long number = std::stol(id.substr(prefix.size()));
    if (previous >= 0) {
      EXPECT_EQ(number, previous + 1);
    }
    previous = number;

    EXPECT_EQ(controller.getSnapshotInterval(), std::chrono::seconds(1));
    // Defaults: 1 s snapshots, a buffer length of 6, a range of 0 to 1 s, and 1000 buckets of 1 ms
    // each (1,000,000,000 / 1000 = 1,000,000 ns).
    EXPECT_EQ(controller.getSnapshotBufferLength(), 6);
    EXPECT_EQ(controller.getLatencyDistributionRange().first, nanoseconds(0));
    EXPECT_EQ(controller.getLatencyDistributionRange().second, nanoseconds(1000000000));
    EXPECT_EQ(controller.getBucketCount(), 1000u);
    EXPECT_EQ(controller.getBucketWidth(), nanoseconds(1000000));
    EXPECT_EQ(controller.getTimeTagPosition(), 8);
    // With latency on, the time tag sits at 8 and the sequence tag defaults behind it at 16.
    // Otherwise the sequence tag takes 8.
    EXPECT_EQ(controller.getSequenceTagPosition(), kind.latency ? 16 : 8);
    EXPECT_EQ(controller.getTimeTagFormat(),
              packet::TagFormat(packet::TagType::Timestamp, packet::TagFormat::FORMAT_TIME_10NS));
  }
}

TEST_F(TriggerControllerTest, TimeTagFormatsOnlyRefuseWhatDoesNotExist) {
  TriggerController& controller = TriggerController::CreateLatencyTracker(port());
  // failure holds the expected ConfigError text, or null when the format must be accepted.
  struct Case {
    packet::TagType type;
    int format;
    const char* failure;  // null: accepted
  } cases[] = {
      {packet::TagType::Timestamp, 2, nullptr},
      {packet::TagType::Timestamp, 7, nullptr},
      {packet::TagType::Timestamp, 0, "Unsupported time tag format: FORMAT_TIME_US"},
      {packet::TagType::Timestamp, 1, "Unsupported time tag format: FORMAT_TIME_US_CRC"},
      {packet::TagType::SequenceNumber, 1, "Unsupported TagType: 1"},
  };
  for (const Case& c : cases) {
    const auto set = [&] { controller.setTimeTagFormat(packet::TagFormat(c.type, c.format)); };
    if (c.failure) {
      EXPECT_EQ(FailureOf<C::ConfigError>(set), c.failure);
    } else {
      EXPECT_NO_THROW(set());
    }
    EXPECT_EQ(controller.getTimeTagFormat().format, 2);
  }
}

TEST_F(TriggerControllerTest, LatencyRangeSetsTheBucketLayoutOrChangesNothing) {
  TriggerController& controller = TriggerController::CreateLatencyDistributionTracker(port());
  // Each row gives a range and, when it is accepted, the bucket count and width it must produce.
  // In these rows a span up to 1000 ns gets one bucket per ns (0..500 gives 500 buckets). Wider
  // spans get 1000 buckets of span/1000 rounded down: 0..1999 gives width 1, 0..2,000,000 gives
  // 2000, and -1000..1000 gives 2.
  struct Case {
    long minimum, maximum;
    bool accepted;
    unsigned buckets;
    long width;
  } cases[] = {
      {0, 500, true, 500, 1},
      {0, 1999, true, 1000, 1},
      {0, 2000000, true, 1000, 2000},
      {-1000, 1000, true, 1000, 2},
      {100, 100, false, 0, 0},
      {200, 100, false, 0, 0},
      {LONG_MIN, LONG_MAX, false, 0, 0},  // a span beyond 64 bits
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.minimum) + ".." + std::to_string(c.maximum));
    const auto before = controller.getLatencyDistributionRange();
    const unsigned bucketsBefore = controller.getBucketCount();
    const auto set = [&] { controller.setLatencyDistributionRange(nanoseconds(c.minimum), nanoseconds(c.maximum)); };
    // Empty, reversed and over-wide ranges must throw and leave both the range and the bucket
    // count as they were.
    if (!c.accepted) {
      EXPECT_THROW(set(), Trigger::InvalidLatencyDistributionRange);
      EXPECT_EQ(controller.getLatencyDistributionRange(), before);
      EXPECT_EQ(controller.getBucketCount(), bucketsBefore);
      continue;
    }
    set();
    EXPECT_EQ(controller.getLatencyDistributionRange().first.count(), c.minimum);
    EXPECT_EQ(controller.getLatencyDistributionRange().second.count(), c.maximum);
    EXPECT_EQ(controller.getBucketCount(), c.buckets);
    EXPECT_EQ(controller.getBucketWidth().count(), c.width);
  }
}

TEST_F(TriggerControllerTest, SnapshotSettingsAreCheckedBeforeTheyChange) {
  TriggerController& controller = TriggerController::CreateBasicCounter(port());
  // Lengths 0, -5 and 1,000,001 are refused with the value in the message and leave the default 6.
  // Both 1,000,000 and 1 are accepted.
  for (long refused : {0L, -5L, 1000001L}) {
    EXPECT_EQ(FailureOf<C::ConfigError>([&] { controller.setSnapshotBufferLength(refused); }),
              "Invalid snapshot buffer length: " + std::to_string(refused));
    EXPECT_EQ(controller.getSnapshotBufferLength(), 6);
  }
  controller.setSnapshotBufferLength(1000000);
  EXPECT_EQ(controller.getSnapshotBufferLength(), 1000000);
  controller.setSnapshotBufferLength(1);
  EXPECT_EQ(controller.getSnapshotBufferLength(), 1);

  // A zero interval is refused and the interval stays at 1 s.
  EXPECT_THROW(controller.setSnapshotInterval(nanoseconds(0)), Trigger::InvalidSnapshotInterval);
  EXPECT_EQ(controller.getSnapshotInterval(), std::chrono::seconds(1));
  controller.setSnapshotInterval(nanoseconds(250000000));
  const auto reading = controller.getCurrentCounters();
  EXPECT_EQ(ValueOf(reading.mCounters, C::Trigger::IntervalDuration), 250000000);
  // The open window starts on the quarter-second grid of the system clock.
  EXPECT_EQ(ValueOf(reading.mCounters, C::Trigger::Timestamp) % 250000000, 0);
  // The window start is at or before the reading's own timestamp.
  EXPECT_LE(ValueOf(reading.mCounters, C::Trigger::Timestamp), reading.mTimestamp);
}

TEST_F(TriggerControllerTest, TagPositionsFollowTheMeasurementsAndRefuseOverlaps) {
  TriggerController& controller = TriggerController::CreateLatencyTracker(port());
  controller.setSequenceEnabled(true);  // both measurements, both automatic
  EXPECT_EQ(controller.getTimeTagPosition(), 8);
  EXPECT_EQ(controller.getSequenceTagPosition(), 16);
  // Fixing the sequence tag at 8 makes the automatic time tag move behind it to 16. Putting the
  // time tag at 12 then overlaps the sequence tag and throws ConflictingTags without fixing it.
  controller.setSequenceTagPosition(8);
  EXPECT_THROW(controller.setTimeTagPosition(12), PacketTags::ConflictingTags);
  EXPECT_EQ(controller.getTimeTagPosition(), 16);  // still automatic: behind the sequence tag
  controller.setTimeTagPosition(16);
  EXPECT_EQ(controller.getTimeTagPosition(), 16);
  // Positions 7 and 512 are refused with InvalidTagPosition.
  for (int refused : {7, 512}) EXPECT_THROW(controller.setTimeTagPosition(refused), PacketTags::InvalidTagPosition);
  // With both positions automatic again, the sequence tag returns to 16 behind the time tag at 8.
  controller.setTimeTagPositionAutomatic();
  controller.setSequenceTagPositionAutomatic();
  EXPECT_EQ(controller.getSequenceTagPosition(), 16);
}

TEST_F(TriggerControllerTest, AFilterThatDoesNotCompileLeavesTheOldOneInForce) {
  TriggerController& controller = TriggerController::CreateBasicCounter(port());
  // The filter object's address shows whether it was replaced.
  const Filter* initial = &controller.getTrigger().getFilter();
  // "nine" does not compile. The BadFilter exception carries the text as given, and the earlier
  // filter object stays in force.
  EXPECT_EQ(WhatOf<BPFFilter::BadFilter>([&] { controller.setFilter("udp port nine"); }), "BPFFilter.BadFilter");
  EXPECT_EQ(&controller.getTrigger().getFilter(), initial);
  try {
    controller.setFilter("udp port nine");
  } catch (const BPFFilter::BadFilter& e) {
    EXPECT_EQ(e.getFilter(), "udp port nine");
  }
  // A filter that compiles installs a new filter object.
  controller.setFilter("udp port 9");
  EXPECT_NE(&controller.getTrigger().getFilter(), initial);
}

TEST_F(TriggerControllerTest, DestroyDetachesTheTriggerAndUnregistersIt) {
  TriggerController& controller = TriggerController::CreateCapture(port());
  // The controller can be found by its id until destroy removes it. A controller made afterwards
  // on the same port starts with a packet count of 0.
  const RPC::RemoteId id = controller.getRemoteId();
  EXPECT_EQ(RPC::ServerObjectInterface::FindInterfaceById(id), &controller);
  controller.destroy();
  EXPECT_EQ(RPC::ServerObjectInterface::FindInterfaceById(id), nullptr);
  // The port goes on with its other triggers.
  TriggerController& next = TriggerController::CreateBasicCounter(port());
  EXPECT_EQ(ValueOf(next.getCurrentCounters().mCounters, C::Trigger::PacketCount), 0);
}

}  // namespace
}  // namespace Calverin
