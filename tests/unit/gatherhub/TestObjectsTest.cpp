/*
 * Tests the trigger, stream and frame objects one at a time. It covers how result runs turn into
 * interval and running counter maps, how short result arrays are cut, the order of validation
 * checks, setter refusals, and index and identifier assignment. The expected numbers show that key
 * 100 holds packets, 110 bytes, 120 the last interval timestamp, 130 and 140 the run's first and
 * last time, and 150 and 160 the frame size minimum and maximum. Reading a history hands it over,
 * so a second read returns only what the object keeps.
 */
#include "DeviceTestDaemon.h"
#include "TestObjectHelpers.h"

#include <Calverin/Communication/Exceptions.h>
#include <Calverin/RPCFrame.h>
#include <Calverin/RPCStream.h>
#include <Calverin/RPCTriggerBasic.h>
#include <Calverin/Scenario.h>
#include <Calverin/ValidationFailedException.h>

#include <gtest/gtest.h>

#include <limits>
#include <string>
#include <utility>
#include <vector>

using namespace Calverin;
using namespace Calverin::Testing;

namespace {

class TestObjects : public ::testing::Test {
 protected:
  Testing::DeviceTestDaemon daemon;
  std::shared_ptr<Scenario> scenario = Scenario::Create();
};

}  // namespace

TEST_F(TestObjects, TriggerTurnsSnapshotsIntoIntervalAndRunningCounters) {
  auto trigger = scenario->addTrigger();
  // A new trigger has only the four base counters; time and frame-size entries appear once a run
  // brings them.
  EXPECT_EQ(pairs(trigger->getCounters()), (Pairs{{100, 0}, {110, 0}, {120, 0}, {170, 1000000000}}));

  // The run has three intervals of 5, 0 and 7 packets, starting at 900. The empty middle
  // interval's map holds only the four base entries, while every running map holds all eight.
  trigger->processResults(flow({5, 0, 7}, 900));
  const auto interval = trigger->historyCounters();
  const auto cumulative = trigger->cumulativeHistoryCounters();
  EXPECT_EQ(sizes(interval), (std::vector<std::size_t>{8, 4, 8}));
  EXPECT_EQ(sizes(cumulative), (std::vector<std::size_t>{8, 8, 8}));
  // Running packets add up to 5, 5, 12. The final map has 1200 bytes, last timestamp 1002 and run
  // times 900 and 905; with no frame sizes, the minimum stays at kMax and the maximum at kMin.
  EXPECT_EQ(column(cumulative, 100), (std::vector<long>{5, 5, 12}));
  EXPECT_EQ(pairs(cumulative[2]), (Pairs{{100, 12}, {110, 1200}, {120, 1002}, {170, 1000000000}, {130, 900},
                                         {140, 905}, {160, kMin}, {150, kMax}}));
  // Taken: the last map stays, the counters with it.
  EXPECT_EQ(trigger->historyCounters().size(), 1u);
  EXPECT_EQ(pairs(trigger->cumulativeHistoryCounters().at(0)), pairs(cumulative[2]));
  // getCounters returns that same final map.
  EXPECT_EQ(pairs(trigger->getCounters()), pairs(cumulative[2]));

  // Frame sizes narrow the running range; a second run replaces the first.
  ResultObject sized = flow({1, 2});
  // Minimums 64 then 60 keep lowering the running minimum, and maximums 128 then 100 leave the
  // running maximum at 128. The interval maps keep each interval's own value.
  sized.frameSizeMinArray = {64, 60};
  sized.frameSizeMaxArray = {128, 100};
  trigger->processResults(sized);
  const auto second = trigger->cumulativeHistoryCounters();
  EXPECT_EQ(column(second, 150), (std::vector<long>{64, 60}));
  EXPECT_EQ(column(second, 160), (std::vector<long>{128, 128}));
  EXPECT_EQ(column(trigger->historyCounters(), 160), (std::vector<long>{128, 100}));

  // An empty run resets the counters to the four base entries.
  trigger->processResults(ResultObject());
  EXPECT_EQ(pairs(trigger->getCounters()), (Pairs{{100, 0}, {110, 0}, {120, 0}, {170, 1000000000}}));
}

TEST_F(TestObjects, ShortResultArraysAreReadOnlyWhereAllHaveValues) {
  auto trigger = scenario->addTrigger();
  auto stream = scenario->addStream();
  stream->createFrame();
  ResultObject shortBytes = flow({1, 2, 3});
  // With bytes for only two of three intervals, the trigger, the stream and its frame each record
  // two intervals.
  shortBytes.byteCountArray.resize(2);
  trigger->processResults(shortBytes);
  stream->processResults(shortBytes);
  EXPECT_EQ(trigger->historyCounters().size(), 2u);
  EXPECT_EQ(stream->historyCounters().size(), 2u);
  EXPECT_EQ(stream->getFrames().front()->historyCounters().size(), 2u);

  ResultObject shortSizes = flow({1, 2, 3});
  shortSizes.frameSizeMinArray = {10, 20, 30};
  // A single maximum limits the run to one interval, even with three minimums.
  shortSizes.frameSizeMaxArray = {40};
  trigger->processResults(shortSizes);
  EXPECT_EQ(trigger->historyCounters().size(), 1u);
}

TEST_F(TestObjects, StreamAndFrameCountWhatWasSent) {
  auto stream = scenario->addStream();
  auto frame = stream->createFrame();
  // The frame's snapshot starts empty, unlike the stream's base counters.
  EXPECT_EQ(pairs(stream->getCounters()), (Pairs{{100, 0}, {110, 0}, {120, 0}, {170, 1000000000}}));
  EXPECT_TRUE(pairs(frame->cumulativeSnapshot()).empty());

  // Packets 10, 20, 30 give running totals 10, 30, 60 and bytes 1000, 3000, 6000. Without a start
  // time the maps keep four entries, and no frame-size range is added.
  stream->processResults(flow({10, 20, 30}));
  auto cumulative = stream->cumulativeHistoryCounters();
  EXPECT_EQ(column(cumulative, 100), (std::vector<long>{10, 30, 60}));
  EXPECT_EQ(column(cumulative, 110), (std::vector<long>{1000, 3000, 6000}));
  EXPECT_EQ(sizes(cumulative), (std::vector<std::size_t>{4, 4, 4}));
  EXPECT_EQ(column(stream->historyCounters(), 100), (std::vector<long>{10, 20, 30}));
  EXPECT_EQ(pairs(stream->getCounters()), (Pairs{{100, 60}, {110, 6000}, {120, 1002}, {170, 1000000000}}));

  // A start time of 77 adds first and last times 77 and 82 to the stream's interval maps as well.
  stream->processResults(flow({10, 20, 30}, 77));
  EXPECT_EQ(pairs(stream->historyCounters().at(0)),
            (Pairs{{100, 10}, {110, 1000}, {120, 1000}, {170, 1000000000}, {130, 77}, {140, 82}}));
  // The frame's interval maps never carry the run's times; its cumulative ones do.
  EXPECT_EQ(sizes(frame->historyCounters()), (std::vector<std::size_t>{4, 4, 4}));
  EXPECT_EQ(pairs(frame->cumulativeHistoryCounters().at(2)),
            (Pairs{{100, 60}, {110, 6000}, {120, 1002}, {170, 1000000000}, {130, 77}, {140, 82}}));
  // The frame keeps nothing of a taken history, the stream its last map.
  EXPECT_TRUE(frame->historyCounters().empty());
  EXPECT_TRUE(frame->cumulativeHistoryCounters().empty());
  // The stream returns its three running maps, then on a second read only the last one it kept.
  EXPECT_EQ(stream->cumulativeHistoryCounters().size(), 3u);
  EXPECT_EQ(stream->cumulativeHistoryCounters().size(), 1u);

  // A run without intervals keeps the frame's snapshot.
  stream->processResults(ResultObject());
  // The frame's first counter still reads the 60 packets of the earlier run.
  EXPECT_EQ(pairs(frame->cumulativeSnapshot()).at(0), (std::pair<int, long>{100, 60}));
}

TEST_F(TestObjects, ValidationRulesInOrder) {
  // Default capabilities allow IPv4; none turns it off, and tagging adds tagged-stream latency
  // support.
  DeviceCapabilities ipv4;
  DeviceCapabilities none;
  none.ipv4 = false;
  DeviceCapabilities tagging;
  tagging.latencyTaggedStream = true;

  auto trigger = scenario->addTrigger();
  // The unset source address counts as IPv4, so the family check fails before the configured check
  // when IPv4 is off.
  EXPECT_EQ(validationText(*trigger, none), "IPv4 address configured, but not supported by device!");
  EXPECT_EQ(validationText(*trigger, ipv4), "TriggerBasic Source Address is not configured or configured");
  trigger->setFilterSourceAddress("::");
  // Default capabilities refuse IPv6. The checks then run address, duration, source port and
  // destination port, in that order.
  EXPECT_EQ(validationText(*trigger, ipv4), "IPv6 address configured, but not supported!");
  trigger->setFilterSourceAddress("198.18.9.2");
  EXPECT_EQ(validationText(*trigger, ipv4), "TriggerBasic duration is invalid");
  // The duration contribution throws for the same unset duration.
  EXPECT_THROW(trigger->durationContribution(), ValidationFailedException);
  trigger->setDuration(1);
  EXPECT_EQ(validationText(*trigger, ipv4), "TriggerBasic Source Port not configured");
  trigger->setFilterSourceUdpPort(7000);
  EXPECT_EQ(validationText(*trigger, ipv4), "TriggerBasic Destination Port not configured");
  trigger->setFilterDestinationUdpPort(8000);
  EXPECT_EQ(validationText(*trigger, ipv4), "");

  auto stream = scenario->addStream();
  EXPECT_EQ(validationText(*stream, ipv4), "Stream's Destination address is invalid");
  stream->setRemoteAddress("198.18.9.1");
  EXPECT_EQ(validationText(*stream, ipv4), "Stream's source UDP port number not configured");
  stream->setLocalPort(6000);
  EXPECT_EQ(validationText(*stream, ipv4), "Stream's destination UDP port number not configured");
  stream->setRemotePort(5000);
  EXPECT_EQ(validationText(*stream, ipv4), "NumberOfFrames is not configured");
  stream->setNumberOfFrames(100);
  EXPECT_EQ(validationText(*stream, ipv4), "InterFrameGap is not configured");
  stream->setInterFrameGap(10000000);
  // A stream needs exactly one frame, and a tagged frame needs the tagged-stream capability.
  EXPECT_EQ(validationText(*stream, ipv4), "Stream should have at least 1 frame");
  auto frame = stream->createFrame();
  EXPECT_EQ(validationText(*stream, ipv4), "");
  frame->enableTag(true);
  EXPECT_EQ(validationText(*stream, ipv4), "Latency tagged-stream configured, but not supported!");
  EXPECT_EQ(validationText(*stream, tagging), "");
  stream->setInitialTimeToWait(500000000);
  // The contribution is the initial wait plus 100 frames at 10 ms: 0.5 s + 1 s = 1.5 s.
  EXPECT_EQ(stream->durationContribution(), 1500000000);
}

TEST_F(TestObjects, SettersRefuseAndKeepTheirValue) {
  auto trigger = scenario->addTrigger();
  auto stream = scenario->addStream();
  using Communication::BadIPAddress;
  using Communication::InvalidConfig;
  using Communication::InvalidPortNumber;
  using Communication::NotAllowed;
  // Each refusal's detail text is the rejected value; ports outside 1 to 65535 and an unparsable
  // or empty address are refused.
  EXPECT_EQ(refusal<InvalidPortNumber>([&] { trigger->setFilterSourceUdpPort(65536); }), "65536");
  EXPECT_EQ(refusal<InvalidPortNumber>([&] { trigger->setFilterDestinationUdpPort(0); }), "0");
  EXPECT_EQ(refusal<BadIPAddress>([&] { trigger->setFilterSourceAddress("198.18.9.300"); }), "198.18.9.300");
  EXPECT_EQ(refusal<BadIPAddress>([&] { trigger->setFilterSourceAddress(""); }), "");
  // An interval duration of 500 ms is refused with an empty detail, while 1 s is accepted.
  EXPECT_EQ(refusal<NotAllowed>([&] { trigger->setIntervalDuration(500000000); }), "");
  EXPECT_EQ(refusal<NotAllowed>([&] { trigger->setIntervalDuration(1000000000); }), "(accepted)");
  // The refused calls left the source address and source port unset.
  EXPECT_EQ(trigger->getFilterSourceAddressText(), "0.0.0.0");
  EXPECT_EQ(trigger->getFilterSourceUdpPort(), 0);

  // The initial wait accepts 0 but not -1, frame count and frame gap refuse 0, and type of service
  // refuses 256 and -1 but accepts 255.
  EXPECT_EQ(refusal<InvalidConfig>([&] { stream->setInitialTimeToWait(-1); }), "-1");
  EXPECT_EQ(refusal<InvalidConfig>([&] { stream->setInitialTimeToWait(0); }), "(accepted)");
  EXPECT_EQ(refusal<InvalidConfig>([&] { stream->setNumberOfFrames(0); }), "0");
  EXPECT_EQ(refusal<InvalidConfig>([&] { stream->setInterFrameGap(0); }), "0");
  EXPECT_EQ(refusal<InvalidConfig>([&] { stream->setTypeOfService(256); }), "256");
  EXPECT_EQ(refusal<InvalidConfig>([&] { stream->setTypeOfService(-1); }), "-1");
  EXPECT_EQ(refusal<InvalidConfig>([&] { stream->setTypeOfService(255); }), "(accepted)");
  EXPECT_EQ(refusal<InvalidPortNumber>([&] { stream->setLocalPort(65536); }), "65536");
  EXPECT_EQ(refusal<InvalidPortNumber>([&] { stream->setRemotePort(65535); }), "(accepted)");
  EXPECT_EQ(refusal<BadIPAddress>([&] { stream->setRemoteAddress("fe80::1"); }), "(accepted)");
  // The accepted IPv6 address reads back in full eight-group form, and the refused local port
  // stays 0.
  EXPECT_EQ(stream->getRemoteAddressText(), "fe80:0000:0000:0000:0000:0000:0000:0001");
  EXPECT_EQ(stream->getTypeOfService(), 255);
  EXPECT_EQ(stream->getLocalPort(), 0);

  auto frame = stream->createFrame();
  // A second frame is refused while one exists; destroying that frame empties the list and allows
  // a new one.
  EXPECT_THROW(stream->createFrame(), Communication::OnlyOneFrameAllowed);
  EXPECT_EQ(refusal<NotAllowed>([&] { frame->setIntervalDuration(500000000); }), "");
  frame->destroy();
  EXPECT_TRUE(stream->getFrames().empty());
  EXPECT_NE(stream->createFrame(), nullptr);
}

TEST_F(TestObjects, IdentifiersAndIndices) {
  auto trigger = scenario->addTrigger();
  auto stream = scenario->addStream();
  auto next = scenario->addTrigger();
  // Indices count additions across all kinds.
  EXPECT_EQ((std::vector<int>{trigger->getIndex(), stream->getIndex(), next->getIndex()}), (std::vector<int>{0, 1, 2}));
  const std::string prefix = "Calverin::RPCTriggerBasic_";
  const std::string first = trigger->getRemoteId().toString();
  // Remote ids are the class name plus a number, and successive triggers get consecutive numbers
  // even with a stream created between them.
  ASSERT_EQ(first.rfind(prefix, 0), 0u);
  EXPECT_EQ(std::stoul(next->getRemoteId().toString().substr(prefix.size())), std::stoul(first.substr(prefix.size())) + 1);
  EXPECT_EQ(stream->getRemoteId().toString().rfind("Calverin::RPCStream_", 0), 0u);

  const RPC::RemoteId id = stream->getRemoteId();
  stream->destroy();
  stream.reset();
  // Once the stream is destroyed and the last reference is dropped, its id no longer finds an
  // object.
  EXPECT_EQ(RPC::ServerObjectInterface::FindInterfaceById(id), nullptr);
  EXPECT_TRUE(scenario->getStreams().empty());
  // Indices are not reused: the new stream gets 3, not the freed 1.
  EXPECT_EQ(scenario->addStream()->getIndex(), 3);
}
