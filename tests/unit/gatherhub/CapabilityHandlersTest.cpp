/*
 * Sends capability reports through a test daemon and checks the resulting device flags, the
 * warnings logged for malformed members, and the network-info requests that IPv6 reports queue.
 * Members of a capabilities object are handled in order, each by the handler registered for its
 * key. An unknown key is logged and skipped, while an unknown entry inside latency or monitor
 * abandons the rest of that object. Two tests check the trace lines written when the capability
 * and heartbeat handlers register, including their order.
 */
#include "HeartbeatReport.h"

#include "json_server/CapabilityHandlers.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

using namespace Calverin;
using Calverin::Testing::DeviceTestDaemon;
using Calverin::Testing::LogCapture;
using Calverin::Testing::report;
using Texts = std::vector<std::string>;

namespace {

// ipv4, ipv6, tcpRestart, latencyTaggedStream, latencyBasic, latencyDistribution, networkInfoMonitor
std::string flags(const DeviceCapabilities& c) {
  // One character per flag, in the order given above.
  std::string out;
  for (bool flag : {c.ipv4, c.ipv6, c.tcpRestart, c.latencyTaggedStream, c.latencyBasic, c.latencyDistribution,
                    c.networkInfoMonitor}) {
    out += flag ? '1' : '0';
  }
  return out;
}

std::string capabilities(const std::string& members) { return R"("capabilities":{)" + members + "}"; }

std::size_t networkInfoRequests(MobileDevice& device) {
  std::size_t count = 0;
  // Takes commands until a batch comes back empty, so each call counts only requests queued since
  // the previous call.
  for (auto taken = device.takeCommands(); !taken.empty(); taken = device.takeCommands()) {
    for (const auto& command : taken) {
      if (command->type() == CommandType::Get && command->variable() == MobileDeviceVariables::NetworkInfo) ++count;
    }
  }
  return count;
}

}  // namespace

TEST(CapabilityHandlers, NewDeviceCanOnlyDoIPv4) {
  MobileDevice device("u");
  EXPECT_EQ(flags(device.capabilities()), "1000000");
}

TEST(CapabilityHandlers, ReportsSetTheFlagsTheyName) {
  DeviceTestDaemon daemon;
  LogCapture log(Logging::WARNING);
  // streamv4, triggerv6 and tcpv4 are registered keys that change no flag and log nothing,
  // whatever their value.
  auto device = report(*daemon, capabilities(R"("ipv6":true,"latency":{"trigger":["average"],"stream":true},
      "monitor":{"networkinfo":true},"streamv4":"anything","triggerv6":[],"tcpv4":null)"));
  EXPECT_EQ(flags(device->capabilities()), "1101101");
  EXPECT_TRUE(log.texts().empty());
  EXPECT_EQ(networkInfoRequests(*device), 1u);

  // Naming distribution adds that flag without clearing average, and ipv4 false clears the
  // default.
  report(*daemon, capabilities(R"("latency":{"trigger":["distribution"]},"tcprestart":true,"ipv4":false)"));
  EXPECT_EQ(flags(device->capabilities()), "0111111");
  // "none" clears the basic measurement only; unnamed flags stay.
  report(*daemon, capabilities(R"("latency":{"trigger":["none"]},"ipv6":false)"));
  EXPECT_EQ(flags(device->capabilities()), "0011011");
  EXPECT_EQ(networkInfoRequests(*device), 0u);
  // Each report of IPv6 asks for the interfaces once.
  report(*daemon, capabilities(R"("ipv6":true)"));
  report(*daemon, capabilities(R"("ipv6":true)"));
  EXPECT_EQ(networkInfoRequests(*device), 2u);
}

TEST(CapabilityHandlers, MalformedMembersAreLoggedAndSkipped) {
  // An integer 1 or 0 is accepted after one warning; other non-bools add a second line and change
  // nothing. Within latency, a trigger of "tagged" keeps the average already applied but skips the
  // later stream member. A non-string trigger entry is skipped and the next entry still applies.
  // Keys after a bad one, such as tcprestart, still take effect.
  const struct {
    const char* members;
    const char* flags;
    Texts logged;
  } cases[] = {
      {R"("ipv6":1)", "1100000", {"JSON-PARSE-ERROR: ipv6 is not a BOOL"}},
      {R"("ipv6":0)", "1000000", {"JSON-PARSE-ERROR: ipv6 is not a BOOL"}},
      {R"("ipv6":2)", "1000000",
       {"JSON-PARSE-ERROR: ipv6 is not a BOOL", "JSON-PARSE-ERROR: ipv6 cannot be parsed as a BOOL"}},
      {R"("ipv6":"true")", "1000000",
       {"JSON-PARSE-ERROR: ipv6 is not a BOOL", "JSON-PARSE-ERROR: ipv6 cannot be parsed as a BOOL"}},
      {R"("tcprestart":1.0)", "1000000",
       {"JSON-PARSE-ERROR: tcprestart is not a BOOL", "JSON-PARSE-ERROR: tcprestart cannot be parsed as a BOOL"}},
      {R"("latency":{"trigger":["average","tagged"],"stream":true},"tcprestart":true)", "1010100",
       {"Unknown capability: latency -->Skipping"}},
      {R"("latency":{"stream":true,"colour":1,"trigger":["average"]})", "1001000",
       {"Unknown capability: latency -->Skipping"}},
      {R"("latency":{"trigger":"average"})", "1000000", {"JSON-PARSE-ERROR: trigger is not an ARRAY"}},
      {R"("latency":{"trigger":[3,"distribution"]})", "1000010", {"JSON-PARSE-ERROR: trigger entry is not an STRING"}},
      {R"("latency":[],"ipv6":false)", "1000000", {"JSON-PARSE-ERROR: latency is not an OBJECT"}},
      {R"("monitor":true)", "1000000", {"JSON-PARSE-ERROR: monitor is not an OBJECT"}},
      {R"("monitor":{"wifi":true,"networkinfo":true})", "1000000", {"Unknown capability: monitor -->Skipping"}},
      {R"("monitor":{"networkinfo":"yes"})", "1000000",
       {"JSON-PARSE-ERROR: networkinfo is not a BOOL", "JSON-PARSE-ERROR: networkinfo cannot be parsed as a BOOL"}},
      {R"("ipv7":true,"tcprestart":true)", "1010000", {"Unknown capability: ipv7 -->Skipping"}},
  };
  for (const auto& c : cases) {
    // A fresh daemon and log for each case, so the flags start from the default.
    DeviceTestDaemon daemon;
    LogCapture log(Logging::WARNING);
    const auto device = report(*daemon, capabilities(c.members));
    EXPECT_EQ(flags(device->capabilities()), c.flags) << c.members;
    EXPECT_EQ(log.texts(), c.logged) << c.members;
  }
}

TEST(CapabilityHandlers, RegistrationLinesAndTheirOrder) {
  LogCapture log(Logging::TRACE);
  // Registration writes one trace line per key, in this fixed order.
  Json::registerCapabilityHandlers();
  Texts expected;
  for (const char* key : {"ipv4", "streamv4", "triggerv4", "tcpv4", "ipv6", "streamv6", "triggerv6", "tcpv6",
                          "latency", "tcprestart", "monitor"}) {
    expected.push_back(std::string("Register JSONCapabilityHandler: ") + key);
  }
  EXPECT_EQ(log.texts(), expected);
}

TEST(CapabilityHandlers, HeartbeatRegistrationFillsTheTwoSubRegistries) {
  LogCapture log(Logging::TRACE);
  Json::registerHeartbeatHandlers();
  const auto texts = log.texts();
  const auto at = [&texts](const std::string& text) {
    return std::find(texts.begin(), texts.end(), text) - texts.begin();
  };
  // The capability handlers register right after the capabilities handler. networkinfo's
  // sub-handler registers right after networkinfo, which itself follows the last capability
  // handler.
  EXPECT_EQ(at("Register JSONCapabilityHandler: ipv4"), at("Register JSONHandler: capabilities") + 1);
  EXPECT_EQ(at("Register JSONNetworkInfoHandler: interfaces"), at("Register JSONHandler: networkinfo") + 1);
  EXPECT_EQ(at("Register JSONHandler: networkinfo"), at("Register JSONCapabilityHandler: monitor") + 1);
  EXPECT_EQ(Json::heartbeatHandlerCount(), 15u);
}
