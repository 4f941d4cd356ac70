#include "HeartbeatReport.h"

#include <Calverin/RPCFrame.h>
#include <Calverin/RPCStream.h>
#include <Calverin/RPCTriggerBasic.h>
#include <Calverin/Scenario.h>
#include <Calverin/ValidationFailedException.h>

#include <gtest/gtest.h>

#include <set>
#include <string>

using namespace Calverin;

namespace {

class ScenarioTest : public ::testing::Test {
 protected:
  std::shared_ptr<RPCTriggerBasic> trigger(std::int64_t port, std::int64_t duration = 3000000000) {
    auto t = scenario->addTrigger();
    t->setFilterSourceAddress("198.18.9.2");
    t->setFilterSourceUdpPort(7000);
    t->setFilterDestinationUdpPort(port);
    t->setDuration(duration);
    return t;
  }

  std::shared_ptr<RPCStream> stream(std::int64_t localPort) {
    auto s = scenario->addStream();
    s->setRemoteAddress("198.18.9.1");
    s->setLocalPort(localPort);
    s->setRemotePort(5000);
    s->setNumberOfFrames(100);
    s->setInterFrameGap(10000000);
    s->createFrame();
    return s;
  }

  std::string validation(const std::string& appVersion) {
    const auto device = Testing::report(*daemon, R"("app-version":")" + appVersion + R"(")", appVersion);
    try {
      scenario->validate(*device);
    } catch (const ValidationFailedException& e) {
      return e.what();
    }
    return "";
  }

  Testing::DeviceTestDaemon daemon;
  std::shared_ptr<Scenario> scenario = Scenario::Create();
};

}  // namespace

TEST_F(ScenarioTest, IdentifiersLieInRangeAndValidationDrawsAnother) {
  std::set<std::int32_t> seen;
  for (int i = 0; i < 1000; ++i) {
    const std::int32_t id = drawScenarioId();
    EXPECT_GE(id, 1);
    EXPECT_LE(id, 1000000);
    seen.insert(id);
  }
  // One generator for the process: draws within a second differ.
  EXPECT_GT(seen.size(), 990u);
  for (int i = 0; i < 20; ++i) {
    const std::int32_t before = scenario->id();
    EXPECT_EQ(validation("2.12.90"), "");
    EXPECT_NE(scenario->id(), before);
  }
}

TEST_F(ScenarioTest, PortsOfAnOlderAppMustDiffer) {
  trigger(8000);
  trigger(8000);
  stream(8000);  // a stream may share a trigger's port number
  const std::int32_t before = scenario->id();
  EXPECT_EQ(validation("2.12.89"), "Scenario validation failed: UDP port 8000 already in use");
  EXPECT_EQ(validation("1.0"), "Scenario validation failed: UDP port 8000 already in use");
  EXPECT_EQ(scenario->id(), before);
  EXPECT_EQ(validation("2.12.90"), "");

  scenario = Scenario::Create();
  stream(6000);
  stream(6000);
  EXPECT_EQ(validation("2.12.89"), "Scenario validation failed: UDP port 6000 already in use");
  EXPECT_EQ(validation("3.0.0"), "");
}

TEST_F(ScenarioTest, ObjectFailuresPassThroughFirstOneWins) {
  trigger(8000);
  scenario->addStream();
  EXPECT_EQ(validation("2.12.90"), "Stream's Destination address is invalid");
  scenario->addTrigger();
  EXPECT_EQ(validation("2.12.90"), "TriggerBasic Source Address is not configured or configured");
}

TEST_F(ScenarioTest, DurationIsTheLongestNeed) {
  EXPECT_EQ(scenario->getDuration(), 0);
  scenario->setDuration(-1);
  EXPECT_EQ(scenario->getDuration(), 0);
  stream(6000)->setInitialTimeToWait(500000000);  // 1.5 s
  EXPECT_EQ(scenario->getDuration(), 1500000000);
  auto t = trigger(8000, 4000000000);
  EXPECT_EQ(scenario->getDuration(), 4000000000);
  scenario->setDuration(9000000000);
  EXPECT_EQ(scenario->getDuration(), 9000000000);
  t->setDuration(0);
  EXPECT_THROW(scenario->getDuration(), ValidationFailedException);
  t->destroy();
  EXPECT_EQ(scenario->getDuration(), 9000000000);
}

TEST_F(ScenarioTest, ResultsReachTheObjectOfTheirIndex) {
  auto s = stream(6000);  // 0
  auto t = trigger(8000);  // 1
  auto record = std::make_shared<ScenarioResultObject>();
  ResultObject& triggerFlow = record->flows[1];
  triggerFlow.timestampArray = {1, 2};
  triggerFlow.packetCountArray = {5, 7};
  triggerFlow.byteCountArray = {50, 70};
  ResultObject& streamFlow = record->flows[0];
  streamFlow.timestampArray = {1};
  streamFlow.packetCountArray = {9};
  streamFlow.byteCountArray = {90};
  record->flows[7] = triggerFlow;  // no object of this index
  scenario->processResults(record);
  EXPECT_EQ(t->getCounters().second[0], 12);
  EXPECT_EQ(s->getCounters().second[0], 9);
  EXPECT_EQ(s->getFrames().front()->cumulativeSnapshot().second[0], 9);

  scenario->processResults(nullptr);
  EXPECT_EQ(t->getCounters().second[0], 12);
}
