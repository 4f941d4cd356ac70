/*
 * Tests MobileDeviceList as a registry of shared MobileDevice objects keyed by uuid. find refuses
 * unknown uuids with a ConfigError and a warning, while getOrCreate returns the listed device or
 * makes and lists one. add always puts a new device under the uuid, and getIdentifiers returns
 * uuids in byte order. The last tests cover concurrent getOrCreate calls and the defaults of a new
 * MobileDevice.
 */
#include <Calverin/Communication/Exceptions.h>
#include <Calverin/MobileDeviceList.h>

#include "LogCapture.h"

#include <gtest/gtest.h>

#include <map>
#include <set>
#include <string>
#include <thread>
#include <vector>

using namespace Calverin;

TEST(MobileDeviceList, UnknownUuidIsRefusedWithTheUuid) {
  MobileDeviceList list;
  list.add("known");
  Testing::LogCapture log(Logging::WARNING);
  try {
    // The lookup is case-sensitive: "Known" does not match the listed "known".
    list.find("Known");
    FAIL() << "no error";
  } catch (const Communication::ConfigError& e) {
    EXPECT_EQ(std::string(e.what()), "UnknownMobileDevice");
    // The second element of the details carries the uuid that was asked for.
    EXPECT_EQ(std::get<1>(e.getDetails()), "Known");
  }
  EXPECT_TRUE(log.containsSubstring(" throw Communication::UnknownMobileDevice(Known)"));
  // A failed lookup adds nothing to the list.
  EXPECT_EQ(list.size(), 1u);
}

TEST(MobileDeviceList, GetOrCreateReturnsTheListedDevice) {
  MobileDeviceList list;
  const auto first = list.getOrCreate("uuid-1");
  // Returns the same shared_ptr, not a fresh device with the same uuid.
  EXPECT_EQ(list.getOrCreate("uuid-1"), first);
  EXPECT_EQ(list.find("uuid-1"), first);
  EXPECT_EQ(list.size(), 1u);
  EXPECT_EQ(first->getUuid(), "uuid-1");
  EXPECT_EQ(first->deviceInfo().uuid, "uuid-1");
}

TEST(MobileDeviceList, AddReplacesButOldHoldersKeepTheirDevice) {
  MobileDeviceList list;
  const auto old = list.add("uuid");
  const auto replacement = list.add("uuid");
  // add builds a new object even for a listed uuid. The old holder's pointer still owns its
  // device, whose uuid is unchanged.
  EXPECT_NE(old, replacement);
  EXPECT_EQ(list.find("uuid"), replacement);
  EXPECT_EQ(list.size(), 1u);
  EXPECT_EQ(old->getUuid(), "uuid");
}

TEST(MobileDeviceList, IdentifiersInByteOrder) {
  MobileDeviceList list;
  EXPECT_TRUE(list.getIdentifiers().empty());
  EXPECT_EQ(list.size(), 0u);
  for (const char* uuid : {"b", "a", "ab", "B", "", "a"}) list.getOrCreate(uuid);
  // Byte order puts "" first and 'B' (0x42) before 'a' (0x61), and "a" precedes "ab" as its
  // prefix. The duplicate "a" is listed once.
  EXPECT_EQ(list.getIdentifiers(), (std::vector<std::string>{"", "B", "a", "ab", "b"}));
}

TEST(MobileDeviceList, AFleetIsFoundByUuidAndListedInByteOrder) {
  // Enough devices that the index rehashes several times while they arrive out of order.
  MobileDeviceList list;
  std::vector<std::string> uuids;
  // 7919 shares no factor with 3000, so i * 7919 % 3000 visits each of 0..2999 once in scrambled
  // order, giving 3000 distinct uuids.
  for (int i = 0; i < 3000; ++i) uuids.push_back("dev-" + std::to_string((i * 7919) % 3000));
  std::map<std::string, std::shared_ptr<MobileDevice>> made;
  for (const auto& uuid : uuids) made[uuid] = list.getOrCreate(uuid);
  const auto replaced = list.add("dev-17");
  made["dev-17"] = replaced;
  // std::map orders std::string keys bytewise, so iterating made yields the order getIdentifiers
  // is expected to match.
  for (const auto& [uuid, device] : made) {
    EXPECT_EQ(list.getOrCreate(uuid), device) << uuid;
    EXPECT_EQ(list.find(uuid), device) << uuid;
  }
  std::vector<std::string> ordered;
  for (const auto& entry : made) ordered.push_back(entry.first);
  EXPECT_EQ(list.getIdentifiers(), ordered);
  EXPECT_EQ(list.size(), 3000u);
}

TEST(MobileDeviceList, ConcurrentFirstContactsMakeOneDevice) {
  MobileDeviceList list;
  std::vector<std::shared_ptr<MobileDevice>> seen(8);
  std::vector<std::thread> threads;
  // Eight threads race to create the same uuid; every slot must end up with one shared object.
  for (auto& slot : seen) threads.emplace_back([&list, &slot] { slot = list.getOrCreate("same"); });
  for (auto& t : threads) t.join();
  EXPECT_EQ(std::set<std::shared_ptr<MobileDevice>>(seen.begin(), seen.end()).size(), 1u);
  EXPECT_EQ(list.size(), 1u);
}

TEST(MobileDevice, NewModelDefaults) {
  MobileDevice device("u");
  const auto info = device.deviceInfo();
  EXPECT_EQ(info.appVersion, "0.1");
  EXPECT_EQ(info.batteryLevel, 100);
  EXPECT_EQ(info.givenName, "Booting Device");
  EXPECT_EQ(info.osType, OsType::NotKnown);
  EXPECT_EQ(info.osVersion, "(Version not known yet)");
  EXPECT_EQ(info.deviceType, "unknown");
  const auto settings = device.heartbeatSettings();
  // The interval is in nanoseconds, here 10 s.
  EXPECT_EQ(settings.heartbeatInterval, 10000000000);
  EXPECT_EQ(settings.logLevel, LogLevel::Info);
  EXPECT_EQ(settings.reportedState, MobileDeviceState::Unknown);
  EXPECT_EQ(settings.ipv4Address.toString(), "0.0.0.0");
}
