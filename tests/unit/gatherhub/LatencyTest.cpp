/*
 * Tests the two latency triggers a scenario creates, basic and distribution, using helpers from
 * the shared test headers such as pairs, column, sizes, refusal and validationText. Each test
 * builds synthetic flow results, passes them to processResults and reads the counters back as
 * id/value pairs. The basic trigger keeps interval and cumulative history, while the distribution
 * keeps only its last result together with the histogram buckets. Further tests cover range setup,
 * the order of validation checks and counter wraparound.
 */
#include "DeviceTestDaemon.h"
#include "TestObjectHelpers.h"

#include <Calverin/Communication/Exceptions.h>
#include <Calverin/GHDaemon.h>
#include <Calverin/RPCLatencyBasic.h>
#include <Calverin/RPCLatencyDistribution.h>
#include <Calverin/Scenario.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

using namespace Calverin;
using namespace Calverin::Testing;

namespace {

// Intervals with their packet counts and average latencies.
ResultObject latencyFlow(std::vector<std::int64_t> packets, std::vector<std::int64_t> averages) {
  // Each latency entry sits symmetrically around its average, with one invalid sample, so derived
  // counters are easy to predict. Average 10 gives minimum 8, maximum 12 and jitter 20.
  ResultObject r = flow(packets, 900);
  for (std::int64_t average : averages) {
    LatencyResult l;
    l.minimum = average - 2;
    l.average = average;
    l.maximum = average + 2;
    l.jitter = average * 2;
    l.invalid = 1;
    r.latencies.push_back(l);
  }
  return r;
}

// Keeps the ids in their original order, so tests can check the order in which counters are
// reported as well as which are present.
std::vector<int> ids(const Pairs& p) {
  std::vector<int> out;
  for (const auto& pair : p) out.push_back(pair.first);
  return out;
}

// Each test gets a fresh daemon and scenario, so triggers added in one test never carry counters
// into another.
class Latency : public ::testing::Test {
 protected:
  DeviceTestDaemon daemon;
  std::shared_ptr<Scenario> scenario = Scenario::Create();
};

}  // namespace

TEST_F(Latency, BasicTurnsIntervalsIntoIntervalAndRunningCounters) {
  auto l = scenario->addLatencyBasic();
  EXPECT_EQ(pairs(l->getCounters()), (Pairs{{120, 0}, {220, 1000000000}, {100, 0}, {110, 0}}));
  EXPECT_EQ(l->getRemoteId().toString().rfind("Calverin::RPCLatencyBasic_", 0), 0u);

  // Three intervals give three history rows. The middle one has no packets, so its interval row
  // carries only 4 counters, while every cumulative row carries all 13.
  l->processResults(latencyFlow({5, 0, 7}, {10, 99, 13}));
  const auto interval = l->historyCounters();
  const auto cumulative = l->cumulativeHistoryCounters();
  EXPECT_EQ(sizes(interval), (std::vector<std::size_t>{13, 4, 13}));
  EXPECT_EQ(sizes(cumulative), (std::vector<std::size_t>{13, 13, 13}));
  EXPECT_EQ(ids(pairs(cumulative[0])),
            (std::vector<int>{120, 220, 100, 210, 110, 130, 140, 170, 180, 190, 200, 160, 150}));
  // The running average is the truncated mean of the intervals with packets: (10 + 13) / 2.
  EXPECT_EQ(column(cumulative, 180), (std::vector<long>{10, 10, 11}));
  // The zero-packet interval with average 99 is left out of every running figure. The minimum
  // stays at min(10-2, 13-2) = 8, the maximum goes from 12 to 13+2 = 15, invalid counts run 1, 1,
  // 2 and packets 5, 5, 12.
  EXPECT_EQ(column(cumulative, 170), (std::vector<long>{8, 8, 8}));
  EXPECT_EQ(column(cumulative, 190), (std::vector<long>{12, 12, 15}));
  EXPECT_EQ(column(cumulative, 210), (std::vector<long>{1, 1, 2}));
  EXPECT_EQ(column(cumulative, 100), (std::vector<long>{5, 5, 12}));
  // Without frame sizes the extremes stay at their starting values.
  EXPECT_EQ(column(cumulative, 150), (std::vector<long>{kMax, kMax, kMax}));
  EXPECT_EQ(column(interval, 160), (std::vector<long>{kMin, kMin}));
  EXPECT_EQ(column(interval, 130), (std::vector<long>{900, 900}));
  // Read again, the interval history holds a single row, and getCounters equals the last
  // cumulative row.
  EXPECT_EQ(l->historyCounters().size(), 1u);
  EXPECT_EQ(pairs(l->getCounters()), pairs(cumulative[2]));

  // Only positions every array has: an interval with packets but no latency entry ends it.
  l->processResults(latencyFlow({5, 6, 7}, {10, 20}));
  // Three packet entries but only two latency entries give two rows.
  EXPECT_EQ(l->historyCounters().size(), 2u);
  // The one-entry maximum frame-size array cuts this result to one position. The cumulative
  // minimum shows a single row holding 64, and the 60 at the second position is never used.
  ResultObject sized = latencyFlow({5, 6}, {10, 20});
  sized.frameSizeMinArray = {64, 60};
  sized.frameSizeMaxArray = {128};
  l->processResults(sized);
  EXPECT_EQ(column(l->cumulativeHistoryCounters(), 150), (std::vector<long>{64}));

  // An empty result puts back the same four pairs the trigger reported before any result.
  l->processResults(ResultObject());
  EXPECT_EQ(pairs(l->getCounters()), (Pairs{{120, 0}, {220, 1000000000}, {100, 0}, {110, 0}}));
}

TEST_F(Latency, DistributionKeepsTheLastResultWithItsBuckets) {
  auto d = scenario->addLatencyDistribution();
  // Before any result the distribution has no counters and no buckets, but already carries a
  // positive timestamp.
  auto fresh = d->getCounters();
  EXPECT_EQ(fresh.mCounters.size(), 0u);
  EXPECT_TRUE(fresh.mBuckets.empty());
  EXPECT_GT(fresh.mTimestamp, 0);

  ResultObject r = latencyFlow({4, 0, 6}, {3, 50, 4});
  r.histogram.belowCount = 2;
  r.histogram.aboveCount = 3;
  r.histogram.buckets = {1, 2, 3};
  d->processResults(r);
  // After one result it reports eighteen counters. The first two are the above count 3 and the
  // below count 2 from the histogram.
  auto result = d->getCounters();
  const Pairs counters = pairs(result.mCounters);
  EXPECT_EQ(ids(counters), (std::vector<int>{280, 270, 250, 240, 220, 230, 120, 100, 110, 150, 160, 130, 140, 260,
                                             170, 190, 180, 200}));
  EXPECT_EQ(counters[0].second, 3);
  EXPECT_EQ(counters[1].second, 2);
  EXPECT_EQ(counters[2].second, 3);        // the buckets sent, not the configured count
  EXPECT_EQ(counters[6].second, 1000);     // the first interval's time
  EXPECT_EQ(counters[7].second, 10);       // packets
  EXPECT_EQ(counters[16].second, 3);       // (3 + 4) / 2
  EXPECT_EQ(result.mBuckets, (std::vector<long>{1, 2, 3}));

  // A second result keeps the order and replaces every value; no intervals leave the extremes.
  d->setRange(0, 500);
  d->processResults(ResultObject());
  const Pairs second = pairs(d->getCounters().mCounters);
  EXPECT_EQ(ids(second), ids(counters));
  // With no histogram the bucket count sent is 0. The width and range maximum are read from the
  // range set just before.
  EXPECT_EQ(second[2].second, 0);
  EXPECT_EQ(second[3].second, 1);    // bucket width
  EXPECT_EQ(second[5].second, 500);  // range maximum
  EXPECT_EQ(second[6].second, 0);
  // With no intervals, these two positions keep their starting extremes, int64 max and int64 min.
  EXPECT_EQ(second[14].second, kMax);
  EXPECT_EQ(second[15].second, kMin);
  EXPECT_TRUE(d->getCounters().mBuckets.empty());
}

// Before any setRange the width reads 0, although the count is 1000. The cases fit a count capped
// at 1000 and a width of span divided by count, truncated. For 0..1999 that is 1999 / 1000 = 1,
// and for 0..1000000000 it is 1000000.
TEST_F(Latency, DistributionRanges) {
  auto d = scenario->addLatencyDistribution();
  EXPECT_EQ(d->getRangeMinimum(), 0);
  EXPECT_EQ(d->getRangeMaximum(), 1000000000);
  EXPECT_EQ(d->getBucketCount(), 1000);
  EXPECT_EQ(d->getBucketWidth(), 0);
  struct Case {
    std::int64_t minimum, maximum, count, width;
  };
  for (const Case& c : {Case{0, 500, 500, 1}, Case{0, 1000000000, 1000, 1000000}, Case{-100, 100, 200, 1},
                        Case{0, 1999, 1000, 1}}) {
    d->setRange(c.minimum, c.maximum);
    EXPECT_EQ(d->getBucketCount(), c.count) << c.minimum << " " << c.maximum;
    EXPECT_EQ(d->getBucketWidth(), c.width) << c.minimum << " " << c.maximum;
  }
  // An empty, reversed or unrepresentable span is refused and the range kept.
  for (const auto& range : {std::pair<long, long>{10, 10}, {20, 10}, {kMin, kMax}, {-1, kMax}}) {
    EXPECT_EQ(refusal<Communication::ConfigError>([&] { d->setRange(range.first, range.second); }),
              "InvalidLatencyDistributionRange");
  }
  // The refusals left the last accepted range, 0..1999, in place.
  EXPECT_EQ(d->getRangeMinimum(), 0);
  EXPECT_EQ(d->getRangeMaximum(), 1999);
}

// Validation stops at the first failing check. That covers, in order: the capability, the source
// address, IPv6 support for an IPv6 address, duration, then source and destination ports. Once
// IPv6 is supported, "::" is still reported as an unconfigured source address. The distribution is
// valid once duration and both ports are set.
TEST_F(Latency, ValidationChecksTheCapabilityFirst) {
  DeviceCapabilities plain;
  DeviceCapabilities capable;
  capable.latencyBasic = true;
  capable.latencyDistribution = true;
  auto l = scenario->addLatencyBasic();
  auto d = scenario->addLatencyDistribution();
  EXPECT_EQ(validationText(*l, plain), "LatencyBasic trigger configured, but not supported!");
  EXPECT_EQ(validationText(*d, plain), "Latency Distribution trigger configured, but not supported!");
  EXPECT_EQ(validationText(*l, capable), "LatencyBasic Source Address is not configured or configured");
  EXPECT_EQ(validationText(*d, capable), "LatencyDistribution Source Address is not configured or configured");
  l->setFilterSourceAddress("::");
  d->setFilterSourceAddress("2001:db8::2");
  EXPECT_EQ(validationText(*l, capable), "IPv6 address configured, but not supported!");
  capable.ipv6 = true;
  EXPECT_EQ(validationText(*l, capable), "LatencyBasic Source Address is not configured or configured");
  EXPECT_EQ(validationText(*d, capable), "LatencyDistribution duration is invalid");
  d->setDuration(1);
  EXPECT_EQ(validationText(*d, capable), "LatencyDistribution Source Port not configured");
  d->setFilterSourceUdpPort(7000);
  EXPECT_EQ(validationText(*d, capable), "LatencyDistribution Destination Port not configured");
  d->setFilterDestinationUdpPort(8000);
  EXPECT_EQ(validationText(*d, capable), "");
  l->setFilterSourceAddress("198.18.9.2");
  EXPECT_EQ(validationText(*l, capable), "LatencyBasic duration is invalid");
  // The basic trigger adds nothing to the scenario duration.
  EXPECT_EQ(l->durationContribution(), 0);

  // refusal yields the text of the expected exception, or "(accepted)" when the call throws
  // nothing. Ports 65536 and 0 are refused with their number. An interval of 2000000000 is refused
  // with empty text, while 1000000000 is accepted.
  EXPECT_EQ(refusal<Communication::InvalidPortNumber>([&] { l->setFilterSourceUdpPort(65536); }), "65536");
  EXPECT_EQ(refusal<Communication::InvalidPortNumber>([&] { d->setFilterDestinationUdpPort(0); }), "0");
  EXPECT_EQ(refusal<Communication::NotAllowed>([&] { l->setIntervalDuration(2000000000); }), "");
  EXPECT_EQ(refusal<Communication::NotAllowed>([&] { l->setIntervalDuration(1000000000); }), "(accepted)");
}

// Two intervals of int64 max packets sum to 2^64 - 2, which wraps to -2 in two's complement. The
// basic running packet total and the distribution's packet counter both show -2.
TEST_F(Latency, ExtremeDeviceFiguresWrapInsteadOfOverflowing) {
  auto l = scenario->addLatencyBasic();
  auto d = scenario->addLatencyDistribution();
  ResultObject r = latencyFlow({kMax, kMax}, {kMax, kMax});
  r.byteCountArray = {kMax, kMax};
  l->processResults(r);
  d->processResults(r);
  EXPECT_EQ(column(l->cumulativeHistoryCounters(), 100), (std::vector<long>{kMax, -2}));
  EXPECT_EQ(pairs(d->getCounters().mCounters).at(7).second, -2);
}
