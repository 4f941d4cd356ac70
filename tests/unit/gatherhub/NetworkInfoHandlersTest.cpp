/*
 * Tests how the "networkinfo" members of a device report are applied to that device's interface
 * records. Each test drives a DeviceTestDaemon through report(), which returns the device, and
 * then reads networkInfo() as a list of shared records. Records are matched by name across
 * reports, kept in first-seen order and capped per device. The top-level ssid and bssid go onto
 * the first Wi-Fi record, or onto a placeholder record when the device has none. Log captures pin
 * the exact warning and trace lines and their order.
 */
#include "HeartbeatReport.h"

#include "json_server/NetworkInfoHandlers.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using namespace Calverin;
using Calverin::Testing::DeviceTestDaemon;
using Calverin::Testing::LogCapture;
using Calverin::Testing::report;
using Texts = std::vector<std::string>;

namespace {

// Gives the names in list order, so one comparison checks both which records exist and in what
// order.
Texts names(const NetworkInterfaceList& list) {
  Texts out;
  for (const auto& record : list) out.push_back(record->name);
  return out;
}

// Wraps object members, given without braces, as the "networkinfo" member that report() embeds.
std::string networkInfo(const std::string& members) { return R"("networkinfo":{)" + members + "}"; }

}  // namespace

TEST(NetworkInfoHandlers, InterfacesAreKeptByNameAndNeverRemoved) {
  DeviceTestDaemon daemon;
  report(*daemon, networkInfo(R"("interfaces":[{"name":"wlan0","type":"wifi_ieee80211","ssid":"lab",
      "rssi":-40,"ipv4":["198.18.9.2"],"ipv6":["fe80::1/64","2001:db8::1/64","ff02::1"]},
      {"name":"lo","type":"loopback"},{"name":"eth0","type":"ethernet"}])"));
  // Only eth0 is named here, yet wlan0 stays, because a report updates the records it names and
  // leaves the rest alone. The loopback lo from the first report does not appear in the list at
  // all.
  auto device = report(*daemon, networkInfo(R"("interfaces":[{"name":"eth0","mac":"02:00:00:00:00:02"}])"));
  const auto list = device->networkInfo();
  ASSERT_EQ(names(list), (Texts{"wlan0", "eth0"}));
  EXPECT_EQ(list[0]->ssid, "lab");
  EXPECT_EQ(list[0]->rssi, -40);
  // The three IPv6 texts are split: the link-local one and the global one land in separate lists,
  // and the multicast ff02::1 is dropped.
  EXPECT_EQ(list[0]->ipv6LinkLocal, Texts{"fe80::1/64"});
  EXPECT_EQ(list[0]->ipv6Other, Texts{"2001:db8::1/64"});
  // Updated in place of the old record, which a reader may still hold unchanged.
  EXPECT_EQ(list[1]->type, InterfaceType::Ethernet);
  EXPECT_EQ(list[1]->mac, "02:00:00:00:00:02");
  device = report(*daemon, networkInfo(R"("interfaces":[{"name":"eth0","mac":"02:00:00:00:00:03"}])"));
  // list still holds the record from before this report, so the new mac shows only through a fresh
  // networkInfo() call.
  EXPECT_EQ(list[1]->mac, "02:00:00:00:00:02");
  EXPECT_EQ(device->networkInfo()[1]->mac, "02:00:00:00:00:03");
  // Nothing changes for an empty list.
  report(*daemon, networkInfo(R"("interfaces":[])"));
  EXPECT_EQ(names(device->networkInfo()), (Texts{"wlan0", "eth0"}));
}

TEST(NetworkInfoHandlers, InterfaceWithoutNameIsRecordedUnderTheEmptyName) {
  DeviceTestDaemon daemon;
  LogCapture log(Logging::TRACE);
  // name is a number here, so the record is filed under the empty name. The second report, which
  // has no name at all, finds that same record and updates its rssi.
  report(*daemon, networkInfo(R"("interfaces":[{"speed":1,"name":7,"rssi":-70}])"));
  auto device = report(*daemon, networkInfo(R"("interfaces":[{"rssi":-71}])"));
  const auto list = device->networkInfo();
  ASSERT_EQ(names(list), Texts{""});
  EXPECT_EQ(list[0]->rssi, -71);
  // Unknown keys are told while the name is sought and again when the record is read.
  const Texts expected = {"Unknown Interface value: speed", "JSON-PARSE-ERROR: name is not an STRING",
                          "Unknown Interface value: speed", "JSON-PARSE-ERROR: name is not an STRING"};
  Texts seen;
  // Only the interface-related lines are kept. The second report adds none, because its object has
  // no unknown or mistyped member.
  for (const auto& text : log.texts()) {
    if (text.find("Interface value") != std::string::npos || text.find("name is not") != std::string::npos) {
      seen.push_back(text);
    }
  }
  EXPECT_EQ(seen, expected);
}

TEST(NetworkInfoHandlers, OldAppsGetOnePlaceholderForTheirWifi) {
  DeviceTestDaemon daemon;
  const std::string legacy = networkInfo(R"("ssid":"lab","bssid":"02:11:22:33:44:55")");
  // The same report is sent twice to show that the placeholder is reused rather than added again.
  report(*daemon, legacy);
  auto device = report(*daemon, legacy);
  auto list = device->networkInfo();
  ASSERT_EQ(names(list), Texts{"pseudo_wifi0"});
  EXPECT_EQ(list[0]->displayName, "Your wandrel is outdated, please update");
  EXPECT_EQ(list[0]->type, InterfaceType::Wifi);
  EXPECT_EQ(list[0]->ssid, "lab");
  EXPECT_EQ(list[0]->bssid, "02:11:22:33:44:55");
  // A later top-level ssid on its own updates the existing placeholder.
  report(*daemon, networkInfo(R"("ssid":"lab2")"));
  EXPECT_EQ(device->networkInfo()[0]->ssid, "lab2");

  // Nothing to hang on a Wi-Fi interface: no placeholder.
  auto other = report(*daemon, networkInfo(R"("ssid":"","bssid":"00:00:00:00:00:00")"), "e");
  EXPECT_TRUE(other->networkInfo().empty());
  // A device with a Wi-Fi interface gets the values on it.
  other = report(*daemon, networkInfo(R"("interfaces":[{"name":"eth0"},{"name":"wl","type":"wifi_ieee80211"}],
      "bssid":"02:00:00:00:00:0b")"),
                 "e");
  EXPECT_EQ(names(other->networkInfo()), (Texts{"eth0", "wl"}));
  // bssid goes to wl, the first record of Wi-Fi type, not to eth0, which is listed before it.
  EXPECT_EQ(other->networkInfo()[1]->bssid, "02:00:00:00:00:0b");
}

// rssi at this level is a known name without a handler, which logs a different line from an
// unknown name such as speed. The fourth case repeats ssid: the mistyped first one is logged and
// the later one is still applied, so members are handled in text order.
TEST(NetworkInfoHandlers, LogLinesOfWhatCannotBeApplied) {
  const struct {
    const char* members;
    Texts logged;
  } cases[] = {
      {R"("rssi":-40,"ssid":"after")", {"No handler found for networkInfo: rssi--> skipping"}},
      {R"("speed":5,"ssid":"after")", {"Unknown networkInfo: speed--> skipping"}},
      {R"("interfaces":{},"ssid":"after")", {"JSON-PARSE-ERROR: interfaces is not an ARRAY"}},
      {R"("ssid":5,"bssid":[],"ssid":"after")",
       {"JSON-PARSE-ERROR: ssid is not an STRING", "JSON-PARSE-ERROR: bssid is not an STRING"}},
      {R"("interfaces":["eth0",3],"ssid":"after")",
       {"JSON-PARSE-ERROR: interfaces entry is not an OBJECT", "JSON-PARSE-ERROR: interfaces entry is not an OBJECT"}},
  };
  // Each case gets its own daemon and log, so lines from one case cannot leak into the next.
  for (const auto& c : cases) {
    DeviceTestDaemon daemon;
    LogCapture log(Logging::WARNING);
    const auto device = report(*daemon, networkInfo(c.members));
    EXPECT_EQ(log.texts(), c.logged) << c.members;
    // The members after it are still applied.
    ASSERT_EQ(names(device->networkInfo()), Texts{"pseudo_wifi0"}) << c.members;
    EXPECT_EQ(device->networkInfo()[0]->ssid, "after");
  }
}

TEST(NetworkInfoHandlers, RegistrationLinesAndTheirOrder) {
  LogCapture log(Logging::TRACE);
  // Pins the order in which the three handlers register, one trace line each.
  Json::registerNetworkInfoHandlers();
  EXPECT_EQ(log.texts(), (Texts{"Register JSONNetworkInfoHandler: interfaces", "Register JSONNetworkInfoHandler: ssid",
                                "Register JSONNetworkInfoHandler: bssid"}));
}

TEST(NetworkInfoHandlers, AtMostSixtyFourRecordsPerDevice) {
  DeviceTestDaemon daemon;
  LogCapture log(Logging::WARNING);
  std::string many;
  // Builds seventy comma-separated objects, from {"name":"if0"} to {"name":"if69"}.
  for (int i = 0; i < 70; ++i) many += std::string(i ? "," : "") + R"({"name":"if)" + std::to_string(i) + "\"}";
  auto device = report(*daemon, networkInfo(R"("interfaces":[)" + many + "]"));
  // The list is already full here. The new name "more" is skipped while the known if3 is still
  // updated, and ssid "x" finds neither a Wi-Fi record nor room for a placeholder.
  report(*daemon, networkInfo(R"("interfaces":[{"name":"more"},{"name":"if3","rssi":-3}],"ssid":"x")"));
  const auto list = device->networkInfo();
  ASSERT_EQ(list.size(), MobileDevice::kMaxNetworkInterfaces);
  // The first 64 names, if0 to if63, are kept in report order.
  EXPECT_EQ(list.back()->name, "if63");
  EXPECT_EQ(list[3]->rssi, -3);  // known names are still updated
  // One line per device, however many names it sends.
  EXPECT_EQ(log.texts(), Texts{"Device d reports more than 64 network interfaces; further ones are skipped"});
  // With the list full and no Wi-Fi record present, no placeholder can be created. A name that is
  // already known is still found and returns its existing record.
  EXPECT_EQ(Json::findOrCreateWifiInterface(*device), nullptr);
  EXPECT_EQ(Json::findOrCreateInterface(*device, "if9"), list[9]);
}
