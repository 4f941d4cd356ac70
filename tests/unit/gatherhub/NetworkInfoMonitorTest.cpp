/*
 * Tests the network-info monitor that a scenario can hold: at most one, with no validation text
 * and no duration of its own, and remote identifiers taken from a counter that keeps rising.
 * Result sets built by samples() go through processResults(), which floors each sample time to the
 * interval in force. history() hands the samples out once and then starts empty.
 */
#include "DeviceTestDaemon.h"
#include "TestObjectHelpers.h"

#include <Calverin/Communication/Exceptions.h>
#include <Calverin/GHDaemon.h>
#include <Calverin/NetworkInfoMonitorResult.h>
#include <Calverin/RPCNetworkInfoMonitor.h>
#include <Calverin/RPCTriggerBasic.h>
#include <Calverin/Scenario.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

using namespace Calverin;
using namespace Calverin::Testing;

namespace {

// Every sample carries one Wi-Fi record named wlan0 with rssi -40, so the tests can check its copy
// in the history.
MonitorResultSet samples(std::int32_t id, std::vector<std::int64_t> times) {
  MonitorResultSet set;
  set.id = id;
  set.type = "networkinfo";
  for (std::int64_t time : times) {
    auto sample = std::make_shared<NetworkInfoMonitorResult>(time);
    auto wifi = std::make_shared<NetworkInterface>();
    wifi->name = "wlan0";
    wifi->type = InterfaceType::Wifi;
    wifi->rssi = -40;
    sample->interfaces.push_back(wifi);
    set.results.push_back(sample);
  }
  return set;
}

std::vector<long> times(const Communication::MobileDevice::NetworkInfoMonitorResultHistory& history) {
  std::vector<long> out;
  for (const auto& sample : history.samples) out.push_back(sample.time);
  return out;
}

class NetworkInfoMonitor : public ::testing::Test {
 protected:
  DeviceTestDaemon daemon;
  std::shared_ptr<Scenario> scenario = Scenario::Create();
};

}  // namespace

TEST_F(NetworkInfoMonitor, OnePerScenarioAndNoValidationOrDuration) {
  auto m = scenario->addNetworkInfoMonitor();
  EXPECT_EQ(refusal<Communication::NotAllowed>([&] { scenario->addNetworkInfoMonitor(); }),
            "Only 1 network monitor object is allowed for now.");
  // The refused one took no index.
  EXPECT_EQ(scenario->addTrigger()->getIndex(), 1);
  EXPECT_EQ(validationText(*m, DeviceCapabilities()), "");
  EXPECT_EQ(m->durationContribution(), 0);

  const std::string prefix = "Calverin::RPCNetworkInfoMonitor_";
  const std::string first = m->getRemoteId().toString();
  // Checks that the identifier starts with the prefix; the digits after the prefix are compared
  // further down.
  ASSERT_EQ(first.rfind(prefix, 0), 0u);
  m->destroy();
  m.reset();
  auto next = scenario->addNetworkInfoMonitor();
  // Destroying the first monitor does not free its number, so the next monitor gets the following
  // number.
  EXPECT_EQ(std::stoul(next->getRemoteId().toString().substr(prefix.size())), std::stoul(first.substr(prefix.size())) + 1);
}

TEST_F(NetworkInfoMonitor, SamplesAreRoundedToTheIntervalAndHandedOutOnce) {
  auto m = scenario->addNetworkInfoMonitor();
  EXPECT_EQ(m->getIntervalDuration(), 1000000000);
  const std::int64_t before = realTimeNow();
  // A fetch with no samples still stamps the time of the fetch.
  auto empty = m->history();
  EXPECT_TRUE(empty.samples.empty());
  EXPECT_GE(empty.timestamp, before);

  // With an interval of 1000000000, 5300000000 floors to 5000000000 and 6999999999 floors to
  // 6000000000.
  m->processResults(samples(0, {5300000000, 6999999999}));
  auto history = m->history();
  EXPECT_EQ(times(history), (std::vector<long>{5000000000, 6000000000}));
  ASSERT_EQ(history.samples[0].networkInfo.interfaces.size(), 1u);
  EXPECT_EQ(history.samples[0].networkInfo.interfaces[0].name, "wlan0");
  // The history holds plain copies, with the type given as an integer.
  EXPECT_EQ(history.samples[0].networkInfo.interfaces[0].type, 300);
  EXPECT_EQ(history.samples[0].intervalDuration, 1000000000);
  // The previous fetch emptied the history.
  auto again = m->history();
  EXPECT_TRUE(again.samples.empty());
  EXPECT_GE(again.timestamp, history.timestamp);

  // The interval in force when results arrive rounds them; a second fetch replaces the first.
  m->setIntervalDuration(2000000000);
  m->processResults(samples(0, {1}));
  m->processResults(samples(0, {5300000000}));
  history = m->history();
  // Only the sample from the later call remains: 5300000000 floored to a multiple of 2000000000
  // gives 4000000000.
  EXPECT_EQ(times(history), (std::vector<long>{4000000000}));
  EXPECT_EQ(history.samples[0].intervalDuration, 2000000000);

  // Zero and negative intervals are refused with the value as the message, and the interval stays
  // as it was.
  EXPECT_EQ(refusal<Communication::InvalidConfig>([&] { m->setIntervalDuration(0); }), "0");
  EXPECT_EQ(refusal<Communication::InvalidConfig>([&] { m->setIntervalDuration(-1); }), "-1");
  EXPECT_EQ(m->getIntervalDuration(), 2000000000);
}
