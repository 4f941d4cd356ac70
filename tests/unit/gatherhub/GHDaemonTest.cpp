/*
 * Tests the daemon's identity reading and its registry of devices and of per-session device
 * objects. Each test builds the singleton through DaemonInstance from temporary files, and the
 * GHDaemonDevices fixture also registers two devices. A session gets one object per device,
 * objects of all sessions list ascending by remote id, and ending a session or destroying an
 * object removes it from the registry and from the remote-object lookup. The last tests check that
 * an unknown device is refused and logged, and that the two clock functions agree.
 */
#include "GHDaemonFixture.h"

#include <Calverin/Communication/Exceptions.h>
#include <Calverin/RPCMobileDevice.h>

#include "LogCapture.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <memory>
#include <vector>

using namespace Calverin;
using Calverin::Testing::DaemonInstance;
using Calverin::Testing::LogCapture;
using Calverin::Testing::TextFile;

namespace {

// Reduces objects to their remote ids so that results compare with EXPECT_EQ and can be checked
// for order.
std::vector<RPC::RemoteId> idsOf(const std::vector<std::shared_ptr<RPCMobileDevice>>& objects) {
  std::vector<RPC::RemoteId> ids;
  for (const auto& object : objects) ids.push_back(object->getRemoteId());
  return ids;
}

// dev-b is registered before dev-a, so the sorted identifier list is shown not to follow insertion
// order.
class GHDaemonDevices : public ::testing::Test {
 protected:
  TextFile machineId{"0123456789abcdef\n"};
  TextFile serviceId{"svc\n"};
  DaemonInstance daemon{machineId.path(), serviceId.path()};
  RPC::ClientSession alice;
  RPC::ClientSession bob;

  void SetUp() override {
    daemon->getOrCreateDevice("dev-b");
    daemon->getOrCreateDevice("dev-a");
  }
};

}  // namespace

// Only the first line is kept, without its newline but with its spaces intact. A file with no
// final newline is read whole, and no warning is logged.
TEST(GHDaemonIdentity, FirstLinesOfTheIdentityFiles) {
  TextFile machineId("  4c4c4544 \nsecond line\n");
  TextFile serviceId("5b2b0d36-uuid");  // no newline at the end
  LogCapture log(Logging::WARNING);
  DaemonInstance daemon(machineId.path(), serviceId.path());
  EXPECT_EQ(daemon->getMachineId(), "  4c4c4544 ");
  EXPECT_EQ(daemon->getServiceId(), "5b2b0d36-uuid");
  EXPECT_TRUE(log.lines().empty());
}

// Both an unreadable file and an empty first line give empty text, but only the unreadable file
// logs a warning.
TEST(GHDaemonIdentity, MissingFileGivesEmptyTextAndOneWarning) {
  TextFile emptyFirstLine("\nsvc\n");
  LogCapture log(Logging::WARNING);
  DaemonInstance daemon("/nonexistent/machine-id", emptyFirstLine.path());
  EXPECT_EQ(daemon->getMachineId(), "");
  EXPECT_EQ(daemon->getServiceId(), "");
  ASSERT_EQ(log.lines().size(), 1u);
  EXPECT_EQ(log.lines()[0].first, Logging::WARNING);
  EXPECT_EQ(log.lines()[0].second, "Cannot read '/nonexistent/machine-id'");
}

// stop must do no harm without a prior startup and when repeated.
TEST(GHDaemonIdentity, StopBeforeStartupAndTwice) {
  TextFile file("x\n");
  DaemonInstance daemon(file.path(), file.path());
  daemon->stop();
  daemon->stop();
  EXPECT_FALSE(daemon->is_running());
}

TEST(GHDaemonIdentity, DeviceListStartsEmpty) {
  TextFile file("x\n");
  DaemonInstance daemon(file.path(), file.path());
  EXPECT_EQ(daemon->getDeviceListSize(), 0);
  EXPECT_TRUE(daemon->getDeviceIdentifiers().empty());
  // nullptr asks for the objects of every session.
  EXPECT_TRUE(daemon->getDeviceObjectsOf(nullptr).empty());
}

TEST_F(GHDaemonDevices, DeviceListIsSortedAndShared) {
  EXPECT_EQ(daemon->getDeviceListSize(), 2);
  EXPECT_EQ(daemon->getDeviceIdentifiers(), (std::vector<std::string>{"dev-a", "dev-b"}));
  // A known identifier returns the same shared device and adds nothing to the list.
  EXPECT_EQ(daemon->getOrCreateDevice("dev-a"), daemon->getOrCreateDevice("dev-a"));
  EXPECT_EQ(daemon->getDeviceListSize(), 2);
}

TEST_F(GHDaemonDevices, OneObjectPerSessionAndDevice) {
  const auto first = daemon->createDeviceObject(&alice, "dev-a", "Alice");
  // The same session asking again for the same device gets the first object back; the new user
  // name is ignored.
  const auto again = daemon->createDeviceObject(&alice, "dev-a", "Someone else");
  EXPECT_EQ(first, again);
  EXPECT_EQ(again->getUserName(), "Alice");
  EXPECT_EQ(first->getRemoteId().toString().rfind("Calverin::RPCMobileDevice_", 0), 0u);

  const auto other = daemon->createDeviceObject(&bob, "dev-a", "Bob");
  EXPECT_NE(other->getRemoteId(), first->getRemoteId());
  EXPECT_EQ(other->getDeviceId(), "dev-a");
  EXPECT_EQ(daemon->getDeviceObjectsOf(nullptr).size(), 2u);
  EXPECT_EQ(idsOf(daemon->getDeviceObjectsOf(&alice)), (std::vector<RPC::RemoteId>{first->getRemoteId()}));

  daemon->destroyDeviceObject(other.get());
  EXPECT_EQ(idsOf(daemon->getDeviceObjectsOf(nullptr)), (std::vector<RPC::RemoteId>{first->getRemoteId()}));
  // Destroying nullptr is accepted and removes nothing.
  daemon->destroyDeviceObject(nullptr);
  EXPECT_EQ(daemon->getDeviceObjectsOf(nullptr).size(), 1u);
}

TEST_F(GHDaemonDevices, ObjectsOfAllSessionsAscendByRemoteId) {
  daemon->createDeviceObject(&bob, "dev-b", "Bob");
  daemon->createDeviceObject(&alice, "dev-a", "Alice");
  daemon->createDeviceObject(&bob, "dev-a", "Bob");
  const auto ids = idsOf(daemon->getDeviceObjectsOf(nullptr));
  ASSERT_EQ(ids.size(), 3u);
  // The objects were created in the order bob, alice, bob, yet they are listed ascending by remote
  // id.
  EXPECT_TRUE(std::is_sorted(ids.begin(), ids.end()));
  EXPECT_EQ(daemon->getDeviceObjectsOf(&bob).size(), 2u);
  RPC::ClientSession nobody;
  EXPECT_TRUE(daemon->getDeviceObjectsOf(&nobody).empty());
}

TEST_F(GHDaemonDevices, SessionEndDropsOnlyItsObjects) {
  // Only a weak_ptr is held here, so expiry after cleanup shows that no owning reference to
  // alice's object remains.
  std::weak_ptr<RPCMobileDevice> alices = daemon->createDeviceObject(&alice, "dev-a", "Alice");
  const auto bobs = daemon->createDeviceObject(&bob, "dev-a", "Bob");
  const RPC::RemoteId aliceId = alices.lock()->getRemoteId();
  alice.cleanup();
  EXPECT_TRUE(alices.expired());
  EXPECT_EQ(RPC::ServerObjectInterface::FindInterfaceById(aliceId), nullptr);
  EXPECT_EQ(idsOf(daemon->getDeviceObjectsOf(nullptr)), (std::vector<RPC::RemoteId>{bobs->getRemoteId()}));
}

TEST_F(GHDaemonDevices, DestroyedObjectLeavesNothingForTheCleanup) {
  auto object = daemon->createDeviceObject(&alice, "dev-a", "Alice");
  daemon->destroyDeviceObject(object.get());
  object.reset();
  const auto newer = daemon->createDeviceObject(&bob, "dev-b", "Bob");
  // alice's object was already destroyed and released, so her cleanup must leave bob's newer
  // object in place.
  alice.cleanup();
  EXPECT_EQ(idsOf(daemon->getDeviceObjectsOf(nullptr)), (std::vector<RPC::RemoteId>{newer->getRemoteId()}));
}

// Clients make objects as sessions times devices; a session's lookups must not scan the
// others'. 400 sessions of 100 devices each: a scan per lookup would compare 800 million
// identifiers, the index a few hundred thousand.
TEST_F(GHDaemonDevices, LookupsDoNotGrowWithTheOtherSessionsObjects) {
  std::vector<std::string> uuids;
  // The devices' uuids serve as the identifiers below, and each object's getDeviceId must return
  // the uuid it was made with.
  for (int n = 0; n < 100; ++n) uuids.push_back(daemon->getOrCreateDevice("dev-" + std::to_string(n))->getUuid());
  std::vector<std::unique_ptr<RPC::ClientSession>> sessions(400);
  const auto began = std::chrono::steady_clock::now();
  for (auto& session : sessions) {
    session = std::make_unique<RPC::ClientSession>();
    for (const auto& uuid : uuids) daemon->createDeviceObject(session.get(), uuid, "user");
  }
  for (const auto& uuid : uuids) {
    // Asking again for session 7 must find its existing objects, which keep the user name "user"
    // rather than "other".
    const auto object = daemon->createDeviceObject(sessions[7].get(), uuid, "other");
    EXPECT_EQ(object->getDeviceId(), uuid);
    EXPECT_EQ(object->getUserName(), "user");
    EXPECT_TRUE(daemon->isDeviceObjectOf(sessions[7].get(), *object));
  }
  const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - began).count();
  // Generous for a loaded machine under the sanitizers; a scan would take minutes.
  EXPECT_LT(seconds, 30.0);
  std::printf("40,000 device objects made and looked up in %.2f s\n", seconds);
  EXPECT_EQ(daemon->getDeviceObjectsOf(nullptr).size(), 40000u);
  EXPECT_EQ(daemon->getDeviceObjectsOf(sessions[3].get()).size(), 100u);
  // Cleaning up one session removes exactly its 100 objects: 40,000 - 100 = 39,900.
  sessions[3]->cleanup();
  EXPECT_TRUE(daemon->getDeviceObjectsOf(sessions[3].get()).empty());
  EXPECT_EQ(daemon->getDeviceObjectsOf(nullptr).size(), 39900u);
  for (auto& session : sessions) session->cleanup();
  EXPECT_TRUE(daemon->getDeviceObjectsOf(nullptr).empty());
}

TEST_F(GHDaemonDevices, UnknownDeviceIsRefusedAndLogged) {
  LogCapture log(Logging::WARNING);
  try {
    daemon->createDeviceObject(&alice, "never-seen", "Alice");
    FAIL() << "no error";
  } catch (const Communication::UnknownMobileDevice& e) {
    EXPECT_EQ(std::get<0>(e.getDetails()), (std::vector<std::string>{"DomainError", "ConfigError", "UnknownMobileDevice"}));
    EXPECT_EQ(std::get<1>(e.getDetails()), "never-seen");
  }
  ASSERT_EQ(log.texts().size(), 1u);
  const std::string line = log.texts()[0];
  // The single warning comes from MobileDeviceList and names the exception and the identifier. No
  // object is made and the list keeps the fixture's two devices.
  EXPECT_EQ(line.rfind("MobileDeviceList:", 0), 0u) << line;
  EXPECT_NE(line.find(" throw Communication::UnknownMobileDevice(never-seen)"), std::string::npos) << line;
  EXPECT_TRUE(daemon->getDeviceObjectsOf(nullptr).empty());
  EXPECT_EQ(daemon->getDeviceListSize(), 2);
}

TEST(GHDaemonClocks, RealTimeAndSystemClockAgree) {
  const auto a = realTimeNow();
  const auto b = systemClockNow();
  // The bound is 1,600,000,000 seconds expressed in nanoseconds, so realTimeNow counts nanoseconds
  // since the Unix epoch. The two readings must lie within 5 s of each other.
  EXPECT_GT(a, 1600000000LL * 1000000000LL);
  EXPECT_LT(std::llabs(b - a), 5000000000LL);
}
