/*
 * Tests the JSON parsing of network interface records and of network-info monitor samples. Parse()
 * fills an existing NetworkInterface member by member, so read() starts from a given record to
 * show which fields each member replaces and which it leaves alone. Members of the wrong kind and
 * unknown names are logged and skipped without stopping the rest of the object.
 * parseNetworkInfoSamples and parseInterfaces build a fresh record for each entry, and
 * firstWifiInterface picks the first Wi-Fi record or falls back to a shared default.
 */
#include "json_server/NetworkInfoParser.h"

#include "LogCapture.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using namespace Calverin;
using Calverin::Testing::LogCapture;

namespace {

// Adds a test failure naming the text if the JSON does not parse, and returns the document either
// way.
rapidjson::Document json(const std::string& text) {
  rapidjson::Document document;
  document.Parse(text.c_str());
  EXPECT_FALSE(document.HasParseError()) << text;
  return document;
}

// record is taken by value, so each call fills its own copy of the starting record.
NetworkInterface read(const std::string& text, NetworkInterface record = NetworkInterface()) {
  Parse(json(text), record);
  return record;
}

std::vector<std::string> dotted(const std::vector<IPv4Address>& addresses) {
  std::vector<std::string> texts;
  for (const auto& address : addresses) texts.push_back(address.toString());
  return texts;
}

using Texts = std::vector<std::string>;

}  // namespace

TEST(NetworkInfoParser, EveryMemberFillsItsField) {
  LogCapture log(Logging::TRACE);
  // "interfaces" inside a record object is passed over without any log line, as the empty log at
  // the end shows.
  const auto record = read(R"({"name":"wlan0","displayname":"Wi-Fi","mac":"02:00:00:00:00:01",
      "ipv4":["198.18.9.2"],"ipv6":["fe80::1/64"],"type":"wifi_ieee80211","ssid":"lab",
      "bssid":"02:11:22:33:44:55","rssi":-40,"txrate":54,"rxrate":48,"channel":11,"interfaces":17})");
  EXPECT_EQ(record.name, "wlan0");
  EXPECT_EQ(record.displayName, "Wi-Fi");
  EXPECT_EQ(record.mac, "02:00:00:00:00:01");
  EXPECT_EQ(dotted(record.ipv4), Texts{"198.18.9.2"});
  EXPECT_EQ(record.ipv6LinkLocal, Texts{"fe80::1/64"});
  EXPECT_EQ(record.type, InterfaceType::Wifi);
  EXPECT_EQ(record.ssid, "lab");
  EXPECT_EQ(record.bssid, "02:11:22:33:44:55");
  EXPECT_EQ(record.rssi, -40);
  EXPECT_EQ(record.txRate, 54);
  EXPECT_EQ(record.rxRate, 48);
  EXPECT_EQ(record.channel, 11);
  EXPECT_TRUE(log.texts().empty());
}

TEST(NetworkInfoParser, NewRecordDefaultsAndMissingMembersLeaveFieldsAlone) {
  const NetworkInterface fresh;
  // A fresh record starts from these defaults. Later tests rely on rssi -127 and the -1 values to
  // show that nothing was written.
  EXPECT_EQ(fresh.mac, "00:00:00:00:00:00");
  EXPECT_EQ(fresh.bssid, "00:00:00:00:00:00");
  EXPECT_EQ(fresh.rssi, -127);
  EXPECT_EQ(fresh.txRate, -1);
  EXPECT_EQ(fresh.rxRate, -1);
  EXPECT_EQ(fresh.channel, -1);
  EXPECT_EQ(fresh.type, InterfaceType::Unknown);

  NetworkInterface kept;
  kept.ssid = "old";
  kept.rssi = -60;
  kept.ipv4 = {IPv4Address::FromString("198.18.0.1")};
  kept.ipv6Other = {"2001:db8::5/64"};
  // Only name is present, so every other field keeps what kept held.
  const auto record = read(R"({"name":"eth0"})", kept);
  EXPECT_EQ(record.name, "eth0");
  EXPECT_EQ(record.ssid, "old");
  EXPECT_EQ(record.rssi, -60);
  EXPECT_EQ(dotted(record.ipv4), Texts{"198.18.0.1"});
  EXPECT_EQ(record.ipv6Other, Texts{"2001:db8::5/64"});
}

TEST(NetworkInfoParser, IPv6AddressesAreSplitAndFiltered) {
  LogCapture log(Logging::TRACE);
  // The cases put fe80::1 through febf::2 into the link-local list, and fec0::3, 800::1 and the
  // 2001:db8 addresses into the other list. They drop ff02::1, ::1, 100::1, 400::1 and 7ff::1.
  // Entries that are not strings, such as 5 and null, are skipped without a line. Invalid texts
  // are logged with any "/64" cut off, while valid texts are stored as given, prefix included.
  const struct {
    const char* list;
    Texts linkLocal;
    Texts other;
    Texts logged;
  } cases[] = {
      {R"(["fe80::1/64","2001:db8::1/64","ff02::1","::1","100::1"])", {"fe80::1/64"}, {"2001:db8::1/64"}, {}},
      {R"(["febf::2","fec0::3","400::1","7ff::1","800::1"])", {"febf::2"}, {"fec0::3", "800::1"}, {}},
      {R"(["no-address/64","2001:db8::7",5,null,"fe80::zz"])", {}, {"2001:db8::7"},
       {"Invalid IPv6 address : no-address", "Invalid IPv6 address : fe80::zz"}},
      {R"([])", {}, {}, {}},
  };
  for (const auto& c : cases) {
    log.clear();
    NetworkInterface old;
    old.ipv6LinkLocal = {"fe80::9/64"};
    old.ipv6Other = {"2001:db8::9/64"};
    // The starting record holds one address in each list, so each case shows that both lists are
    // replaced, even by an empty array.
    const auto record = read(std::string(R"({"ipv6":)") + c.list + "}", old);
    EXPECT_EQ(record.ipv6LinkLocal, c.linkLocal) << c.list;
    EXPECT_EQ(record.ipv6Other, c.other) << c.list;
    EXPECT_EQ(log.texts(), c.logged) << c.list;
  }
}

TEST(NetworkInfoParser, IPv4ListIsReplacedByItsValidAddresses) {
  LogCapture log(Logging::TRACE);
  // Valid texts replace the old list. Any text that does not parse, including one with a trailing
  // space, is logged and left out; the number 7 is skipped silently, and an empty array clears the
  // list.
  const struct {
    const char* list;
    Texts addresses;
    Texts logged;
  } cases[] = {
      {R"(["10.0.0.1","300.1.1.1",7])", {"10.0.0.1"}, {"Invalid IPv4 address : 300.1.1.1"}},
      {R"(["198.18.0.1 ","1.2.3","198.18.0.2"])", {"198.18.0.2"},
       {"Invalid IPv4 address : 198.18.0.1 ", "Invalid IPv4 address : 1.2.3"}},
      {R"([])", {}, {}},
  };
  for (const auto& c : cases) {
    log.clear();
    NetworkInterface old;
    old.ipv4 = {IPv4Address::FromString("198.19.0.1")};
    const auto record = read(std::string(R"({"ipv4":)") + c.list + "}", old);
    EXPECT_EQ(dotted(record.ipv4), c.addresses) << c.list;
    EXPECT_EQ(log.texts(), c.logged) << c.list;
  }
}

TEST(NetworkInfoParser, MembersOfTheWrongKindAreLoggedAndSkipped) {
  LogCapture log(Logging::TRACE);
  // 6.0 is a double rather than an integer, and 9223372036854775808 is one above the largest
  // int64, so neither counts as INT64.
  const struct {
    const char* object;
    const char* logged;
  } cases[] = {
      {R"({"ipv4":"198.18.0.1"})", "JSON-PARSE-ERROR: ipv4 is not an ARRAY"},
      {R"({"ipv6":{}})", "JSON-PARSE-ERROR: ipv6 is not an ARRAY"},
      {R"({"rssi":"-40"})", "JSON-PARSE-ERROR: rssi is not an INT64"},
      {R"({"channel":6.0})", "JSON-PARSE-ERROR: channel is not an INT64"},
      {R"({"txrate":9223372036854775808})", "JSON-PARSE-ERROR: txrate is not an INT64"},
      {R"({"name":5})", "JSON-PARSE-ERROR: name is not an STRING"},
      {R"({"ssid":null})", "JSON-PARSE-ERROR: ssid is not an STRING"},
      {R"({"type":3})", "JSON-PARSE-ERROR: type is not an STRING"},
      {R"({"speed":100})", "Unknown Interface value: speed"},
  };
  NetworkInterface old;
  old.name = "keep";
  old.ssid = "keep";
  old.ipv4 = {IPv4Address::FromString("198.19.0.1")};
  old.ipv6Other = {"2001:db8::9"};
  old.type = InterfaceType::Ethernet;
  // Each case starts again from old, so a single bad member must leave every field as it was.
  // rssi, txRate and channel still show the fresh defaults.
  for (const auto& c : cases) {
    log.clear();
    const auto record = read(c.object, old);
    EXPECT_EQ(log.texts(), Texts{c.logged}) << c.object;
    EXPECT_EQ(record.name, "keep");
    EXPECT_EQ(record.ssid, "keep");
    EXPECT_EQ(record.rssi, -127);
    EXPECT_EQ(record.txRate, -1);
    EXPECT_EQ(record.channel, -1);
    EXPECT_EQ(dotted(record.ipv4), Texts{"198.19.0.1"});
    EXPECT_EQ(record.ipv6Other, Texts{"2001:db8::9"});
    EXPECT_EQ(record.type, InterfaceType::Ethernet);
  }
  // The member after an unknown one is still read; negative numbers are kept.
  const auto record = read(R"({"speed":1,"rssi":-90})");
  EXPECT_EQ(record.rssi, -90);
}

TEST(NetworkInfoParser, InterfaceTypeKeywords) {
  // Keywords match whole and case-sensitively; anything else, including the empty text, gives
  // Unknown.
  const std::vector<std::pair<std::string, InterfaceType>> cases = {
      {"unknown", InterfaceType::Unknown}, {"loopback", InterfaceType::Loopback},
      {"ethernet", InterfaceType::Ethernet}, {"wifi_ieee80211", InterfaceType::Wifi},
      {"wifi", InterfaceType::Unknown},     {"Ethernet", InterfaceType::Unknown},
      {"", InterfaceType::Unknown},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(ParseInterfaceType(c.first), c.second) << c.first;
    // The same keywords give the same type when read through Parse.
    EXPECT_EQ(read(R"({"type":")" + c.first + R"("})").type, c.second) << c.first;
  }
}

TEST(NetworkInfoParser, SamplesListTheirInterfacesFromFreshRecords) {
  LogCapture log(Logging::TRACE);
  MonitorResultSet set;
  // The array holds one good sample; one with a string timestamp, an object for interfaces and an
  // unknown member; and a bare number that is not a sample.
  Json::parseNetworkInfoSamples(json(R"([
      {"timestamp":1700000000000000000,"interfaces":[{"name":"wlan0","rssi":-50},{"name":"eth0"}]},
      {"timestamp":"late","interfaces":{},"colour":"red"},
      7])"),
                                set);
  ASSERT_EQ(set.results.size(), 2u);
  // Results are stored through their base type, so the cast is needed to read the sample's fields.
  const auto& first = static_cast<const NetworkInfoMonitorResult&>(*set.results[0]);
  EXPECT_EQ(first.timestamp, 1700000000000000000);
  ASSERT_EQ(first.interfaces.size(), 2u);
  EXPECT_EQ(first.interfaces[0]->name, "wlan0");
  EXPECT_EQ(first.interfaces[0]->rssi, -50);
  EXPECT_EQ(first.interfaces[1]->name, "eth0");
  // eth0 keeps the default rssi even though wlan0 in the same sample has -50, because each entry
  // gets its own fresh record.
  EXPECT_EQ(first.interfaces[1]->rssi, -127);
  const auto& second = static_cast<const NetworkInfoMonitorResult&>(*set.results[1]);
  // The string timestamp leaves 0 and logs no line, while the other two faults of that entry are
  // logged.
  EXPECT_EQ(second.timestamp, 0);
  EXPECT_TRUE(second.interfaces.empty());
  EXPECT_EQ(log.texts(), (Texts{"JSON-PARSE-ERROR: interfaces is not an ARRAY",
                                "Unknown NetworkInfoMonitorResult variable: colour",
                                "JSON-PARSE-ERROR: monitorresult entry is not an OBJECT"}));

  // A later shift moves the sample's time only.
  set.results[0]->shiftTime(-5);
  EXPECT_EQ(first.timestamp, 1700000000000000000 - 5);
}

TEST(NetworkInfoParser, InterfaceListSkipsWhatIsNoObject) {
  LogCapture log(Logging::TRACE);
  NetworkInterfaceList list;
  // "b" and [] are skipped with one line each, and the two objects keep their order.
  Json::parseInterfaces(json(R"([{"name":"a"},"b",[],{"name":"c"}])"), list);
  ASSERT_EQ(list.size(), 2u);
  EXPECT_EQ(list[0]->name, "a");
  EXPECT_EQ(list[1]->name, "c");
  EXPECT_EQ(log.texts(), (Texts{"JSON-PARSE-ERROR: interfaces entry is not an OBJECT",
                                "JSON-PARSE-ERROR: interfaces entry is not an OBJECT"}));
}

TEST(NetworkInfoParser, FirstWifiInterfaceOrTheDefault) {
  NetworkInterfaceList list;
  const auto fallback = firstWifiInterface(list);
  EXPECT_EQ(fallback->type, InterfaceType::Wifi);
  EXPECT_EQ(fallback->ssid, "");
  EXPECT_EQ(fallback->bssid, "00:00:00:00:00:00");
  EXPECT_EQ(firstWifiInterface(list), fallback);  // one record for the whole process

  list.push_back(std::make_shared<NetworkInterface>());
  list.push_back(std::make_shared<NetworkInterface>());
  list.back()->type = InterfaceType::Wifi;
  list.push_back(std::make_shared<NetworkInterface>());
  list.back()->type = InterfaceType::Wifi;
  // list[0] is of Unknown type, so list[1] is the first Wi-Fi record; list[2] is Wi-Fi too but
  // comes later.
  EXPECT_EQ(firstWifiInterface(list), list[1]);
}
