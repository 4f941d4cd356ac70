/*
 * Exercises Scenario: drawing its identifier, validating it against a device report, working out
 * its overall duration and routing a result record to its member objects. The fixture holds a
 * device test daemon and a fresh scenario. Its helpers add fully configured triggers, streams,
 * HTTP clients and latency receivers, so each test varies only what it checks. The validation
 * helper builds a device report from an app version and optional capability JSON, then turns a
 * ValidationFailedException into its text; an empty string means the scenario passed. Tests that
 * need a clean slate replace the scenario with a new Scenario::Create().
 */
#include "HeartbeatReport.h"

#include <Calverin/NetworkInfoMonitorResult.h>
#include <Calverin/RPCFrame.h>
#include <Calverin/RPCHTTPClient.h>
#include <Calverin/RPCLatencyBasic.h>
#include <Calverin/RPCLatencyDistribution.h>
#include <Calverin/RPCNetworkInfoMonitor.h>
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
  // Adds a trigger that passes its own validation: an IPv4 source filter, source port 7000, the
  // given destination port and a 3 s duration by default, so tests differ only in port or
  // duration.
  std::shared_ptr<RPCTriggerBasic> trigger(std::int64_t port, std::int64_t duration = 3000000000) {
    auto t = scenario->addTrigger();
    t->setFilterSourceAddress("198.18.9.2");
    t->setFilterSourceUdpPort(7000);
    t->setFilterDestinationUdpPort(port);
    t->setDuration(duration);
    return t;
  }

  // Adds a stream with one frame that passes validation; 100 frames at a 10 ms gap make its
  // duration contribution 1 s plus any initial wait.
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

  // Adds an HTTP client whose local TCP port is the only varying part; its 5 s request duration
  // feeds the scenario duration.
  std::shared_ptr<RPCHTTPClient> httpClient(std::int64_t localPort) {
    auto c = scenario->addHTTPClient();
    c->setRemoteAddress("198.18.9.1");
    c->setRemotePort(80);
    c->setLocalPort(localPort);
    c->setRequestDuration(5000000000);
    return c;
  }

  // Configures a receiver the caller has already added, using the same source filter as the
  // trigger helper, so its UDP destination port can be made to clash with a trigger's.
  template <typename Receiver>
  std::shared_ptr<Receiver> receiver(std::shared_ptr<Receiver> r, std::int64_t port, std::int64_t duration) {
    r->setFilterSourceAddress("198.18.9.2");
    r->setFilterSourceUdpPort(7000);
    r->setFilterDestinationUdpPort(port);
    r->setDuration(duration);
    return r;
  }

  // Capabilities are appended as a further JSON member after the app-version member, so callers
  // pass a whole member such as "capabilities":{...}; the app version is also passed on its own.
  std::string validation(const std::string& appVersion, const std::string& capabilities = "") {
    const auto device = Testing::report(
        *daemon, R"("app-version":")" + appVersion + R"(")" + (capabilities.empty() ? "" : "," + capabilities),
        appVersion);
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
    // A passing validation draws a new identifier every time, checked twenty times in a row.
    const std::int32_t before = scenario->id();
    EXPECT_EQ(validation("2.12.90"), "");
    EXPECT_NE(scenario->id(), before);
  }
}

TEST_F(ScenarioTest, PortsOfAnOlderAppMustDiffer) {
  // Two triggers on UDP port 8000 clash on app versions before 2.12.90, including 1.0, and pass
  // from 2.12.90 on.
  trigger(8000);
  trigger(8000);
  stream(8000);  // a stream may share a trigger's port number
  // A failing validation keeps the identifier, as checked after the two refusals below.
  const std::int32_t before = scenario->id();
  EXPECT_EQ(validation("2.12.89"), "Scenario validation failed: UDP port 8000 already in use");
  EXPECT_EQ(validation("1.0"), "Scenario validation failed: UDP port 8000 already in use");
  EXPECT_EQ(scenario->id(), before);
  EXPECT_EQ(validation("2.12.90"), "");

  // Two streams on one local port clash in the same way: refused on 2.12.89 and allowed on 3.0.0.
  scenario = Scenario::Create();
  stream(6000);
  stream(6000);
  EXPECT_EQ(validation("2.12.89"), "Scenario validation failed: UDP port 6000 already in use");
  EXPECT_EQ(validation("3.0.0"), "");
}

TEST_F(ScenarioTest, ObjectFailuresPassThroughFirstOneWins) {
  trigger(8000);
  // The bare stream has no remote address, so its own message comes out unchanged rather than a
  // scenario-level one.
  scenario->addStream();
  EXPECT_EQ(validation("2.12.90"), "Stream's Destination address is invalid");
  // The unconfigured trigger now fails first, since triggers are checked before streams even
  // though this one was added later.
  scenario->addTrigger();
  EXPECT_EQ(validation("2.12.90"), "TriggerBasic Source Address is not configured or configured");
}

TEST_F(ScenarioTest, DurationIsTheLongestNeed) {
  // An empty scenario needs no time, and a negative scenario duration reads as 0.
  EXPECT_EQ(scenario->getDuration(), 0);
  scenario->setDuration(-1);
  EXPECT_EQ(scenario->getDuration(), 0);
  stream(6000)->setInitialTimeToWait(500000000);  // 1.5 s
  EXPECT_EQ(scenario->getDuration(), 1500000000);
  // The scenario duration is the largest need: the 4 s trigger outlasts the 1.5 s stream, and an
  // explicit 9 s scenario duration outlasts both.
  auto t = trigger(8000, 4000000000);
  EXPECT_EQ(scenario->getDuration(), 4000000000);
  scenario->setDuration(9000000000);
  EXPECT_EQ(scenario->getDuration(), 9000000000);
  // A zero trigger duration makes the duration query throw rather than being skipped; destroying
  // that trigger removes its contribution again.
  t->setDuration(0);
  EXPECT_THROW(scenario->getDuration(), ValidationFailedException);
  t->destroy();
  EXPECT_EQ(scenario->getDuration(), 9000000000);
}

TEST_F(ScenarioTest, ResultsReachTheObjectOfTheirIndex) {
  auto s = stream(6000);  // 0
  auto t = trigger(8000);  // 1
  auto record = std::make_shared<ScenarioResultObject>();
  // Flows are keyed by the object's index in the scenario, which follows the order of addition:
  // the stream is 0 and the trigger 1.
  ResultObject& triggerFlow = record->flows[1];
  triggerFlow.timestampArray = {1, 2};
  triggerFlow.packetCountArray = {5, 7};
  triggerFlow.byteCountArray = {50, 70};
  ResultObject& streamFlow = record->flows[0];
  streamFlow.timestampArray = {1};
  streamFlow.packetCountArray = {9};
  streamFlow.byteCountArray = {90};
  record->flows[7] = triggerFlow;  // no object of this index
  // The trigger's packet counter sums its two intervals, 5 + 7 = 12, and the stream's single
  // interval gives 9, which it passes on to its frame. The flow at index 7 matches no object and
  // changes nothing.
  scenario->processResults(record);
  EXPECT_EQ(t->getCounters().second[0], 12);
  EXPECT_EQ(s->getCounters().second[0], 9);
  EXPECT_EQ(s->getFrames().front()->cumulativeSnapshot().second[0], 9);

  // A null record is ignored and leaves earlier counters as they were.
  scenario->processResults(nullptr);
  EXPECT_EQ(t->getCounters().second[0], 12);
}

TEST_F(ScenarioTest, EveryKindIsValidatedInItsTurnWithItsPortRule) {
  const std::string latency = R"("capabilities":{"latency":{"trigger":["average","distribution"]}})";
  httpClient(50000);
  httpClient(50000);
  // TCP ports of HTTP clients must differ on every app version.
  EXPECT_EQ(validation("3.0.0"), "Scenario validation failed: TCP port 50000 already in use");
  EXPECT_EQ(validation("2.12.89"), "Scenario validation failed: TCP port 50000 already in use");

  // Receivers come first: a basic latency measurement shares the UDP receive ports of the triggers.
  scenario = Scenario::Create();
  // With a duration of 1, the basic latency receiver fails only for lack of capability, since the
  // device report declares none.
  receiver(scenario->addLatencyBasic(), 8000, 1);
  EXPECT_EQ(validation("3.0.0"), "LatencyBasic trigger configured, but not supported!");
  trigger(8000);
  // The receiver and the trigger now share UDP port 8000; this is refused before 2.12.90 and
  // allowed from then on, once the latency capability is declared.
  EXPECT_EQ(validation("2.12.89", latency), "Scenario validation failed: UDP port 8000 already in use");
  EXPECT_EQ(validation("2.12.90", latency), "");
  // Distributions after the HTTP clients, with no port rule.
  auto client = scenario->addHTTPClient();
  auto distribution = receiver(scenario->addLatencyDistribution(), 8000, 1);
  // While the unconfigured HTTP client exists, its own address error is the result.
  EXPECT_EQ(validation("2.12.90", latency), "Remote ipv4 address is invalid");
  client->destroy();
  // With the client gone, the clash left on 2.12.89 is between the trigger and the basic latency
  // receiver, since distributions take part in no port rule.
  EXPECT_EQ(validation("2.12.89", latency), "Scenario validation failed: UDP port 8000 already in use");
  EXPECT_EQ(validation("2.12.90", latency), "");
  // A device that lists only average latency refuses the distribution.
  EXPECT_EQ(validation("2.12.91", R"("capabilities":{"latency":{"trigger":["average"]}})"),
            "Latency Distribution trigger configured, but not supported!");
  // A monitor passes on any device.
  scenario->addNetworkInfoMonitor();
  EXPECT_EQ(validation("2.12.90", latency), "");
}

TEST_F(ScenarioTest, DurationCountsHTTPClientsAndBothLatencyKinds) {
  // An HTTP client needs its initial wait plus its request duration, 2 s + 5 s = 7 s.
  auto client = httpClient(50000);
  client->setRequestInitialTimeToWait(2000000000);
  EXPECT_EQ(scenario->getDuration(), 7000000000);
  // Each latency receiver contributes its own duration, so the longer of 8 s and 9 s wins. The
  // monitor adds nothing, and removing the 9 s distribution brings the total back to 8 s.
  receiver(scenario->addLatencyBasic(), 8000, 8000000000);
  EXPECT_EQ(scenario->getDuration(), 8000000000);
  auto distribution = receiver(scenario->addLatencyDistribution(), 8000, 9000000000);
  EXPECT_EQ(scenario->getDuration(), 9000000000);
  scenario->addNetworkInfoMonitor();
  EXPECT_EQ(scenario->getDuration(), 9000000000);
  distribution->destroy();
  EXPECT_EQ(scenario->getDuration(), 8000000000);
}

TEST_F(ScenarioTest, ResultsOfEveryKindReachTheirObject) {
  // Indices follow the order of addition across all kinds, and flows and monitors are matched by
  // them below.
  auto client = scenario->addHTTPClient();          // 0
  auto latency = scenario->addLatencyBasic();        // 1
  auto distribution = scenario->addLatencyDistribution();  // 2
  auto monitor = scenario->addNetworkInfoMonitor();  // 3
  auto record = std::make_shared<ScenarioResultObject>();
  ResultSnapshot snapshot;
  snapshot.sessionsStarted = 4;
  // The HTTP client takes its session snapshots rather than the packet arrays.
  record->flows[0].snapshots = {snapshot};
  for (int index : {1, 2}) {
    ResultObject& flow = record->flows[index];
    flow.timestampArray = {1};
    flow.packetCountArray = {5};
    flow.byteCountArray = {50};
    // Each latency flow carries one latency entry next to its single interval.
    flow.latencies.resize(1);
  }
  // Monitor results sit in a separate map, also keyed by index; the result at index 9 matches
  // nothing and is dropped.
  record->monitors[3].results.push_back(std::make_shared<NetworkInfoMonitorResult>(1500000000));
  record->monitors[9].results.push_back(std::make_shared<NetworkInfoMonitorResult>(1));
  scenario->processResults(record);
  EXPECT_EQ(client->consumeCumulativeSnapshotHistory().size(), 1u);
  // The basic latency's third counter value carries the 5 packets, while the distribution reports
  // 18 counters.
  EXPECT_EQ(latency->getCounters().second[2], 5);
  EXPECT_EQ(distribution->getCounters().mCounters.size(), 18u);
  const auto samples = monitor->history().samples;
  ASSERT_EQ(samples.size(), 1u);
  // The monitor result built with 1500000000 is recorded at time 1000000000.
  EXPECT_EQ(samples[0].time, 1000000000);
}
