/*
 * Tests the lock that RPC objects take on a shared device: two RPCMobileDevice objects wrap one
 * MobileDevice. The fixture reports who holds deviceLock() and whether a command queued before a
 * call survived it. A truth table drives lock and tryLock from A in three starting states. Other
 * tests check the log lines and OS notice, that the holder is identified by object rather than
 * user text, that destroying the holder unlocks, and the reported availability while locked.
 */
#include "GHDaemonFixture.h"
#include "HeartbeatReport.h"

#include <Calverin/Communication/Exceptions.h>
#include <Calverin/RPCMobileDevice.h>

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

using namespace Calverin;
using Calverin::Testing::DeviceTestDaemon;
using Calverin::Testing::LogCapture;

namespace {

// Members initialise in declaration order, so the daemon exists before the device, and the device
// exists before the two objects that wrap it.
class DeviceLocking : public ::testing::Test {
 protected:
  DeviceTestDaemon daemon;
  std::shared_ptr<MobileDevice> device = daemon->getOrCreateDevice("d");
  std::shared_ptr<RPCMobileDevice> a = std::make_shared<RPCMobileDevice>(device, "owner-a");
  std::shared_ptr<RPCMobileDevice> b = std::make_shared<RPCMobileDevice>(device, "owner-b");

  // "?" means locked, but by neither A nor B.
  std::string holder() const {
    if (device->deviceLock().isOwner(*a)) return "A";
    if (device->deviceLock().isOwner(*b)) return "B";
    return device->deviceLock().isLocked() ? "?" : "-";
  }
  // Whether the command queued before the call is still there.
  std::string queue() { return device->takeCommands().empty() ? "dropped" : "kept"; }
};

// The outcome of one call on A: its result or error, who holds the lock after it, and
// whether the device's queue survived.
std::string call(const std::function<bool()>& f) {
  // Only DeviceAlreadyLocked is turned into text, carrying its detail message; any other exception
  // fails the test.
  try {
    return f() ? "true" : "false";
  } catch (const Communication::DeviceAlreadyLocked& e) {
    return "DeviceAlreadyLocked(" + std::get<1>(e.getDetails()) + ")";
  }
}

}  // namespace

// Each row lists, for holders none, A and B, the call's result, the holder afterwards and whether
// the queued request survived. For example, lock(false) while A holds returns true, frees the
// device and drops the queue. Against B's lock, both lock forms throw and name owner-b, while
// every tryLock only returns false. tryLock(wish, expected) returns true and applies wish only
// when expected matches whether A already holds the lock.
TEST_F(DeviceLocking, TruthTableOfLockAndTryLock) {
  struct Row {
    const char* call;
    std::function<bool(RPCMobileDevice&)> f;
    std::vector<std::string> unlocked, heldByA, heldByB;
  };
  const auto lock = [](bool wish) {
    return [wish](RPCMobileDevice& o) {
      o.lock(wish);
      return true;
    };
  };
  const auto tryLock = [](bool wish, bool expected) {
    return [wish, expected](RPCMobileDevice& o) { return o.tryLock(wish, expected); };
  };
  const std::string refused = "DeviceAlreadyLocked(owner-b)";
  const std::vector<Row> rows = {
      {"lock(true)", lock(true), {"true", "A", "kept"}, {"true", "A", "kept"}, {refused, "B", "kept"}},
      {"lock(false)", lock(false), {"true", "-", "kept"}, {"true", "-", "dropped"}, {refused, "B", "kept"}},
      {"tryLock(true,false)", tryLock(true, false), {"true", "A", "kept"}, {"false", "A", "kept"},
       {"false", "B", "kept"}},
      {"tryLock(true,true)", tryLock(true, true), {"false", "-", "kept"}, {"true", "A", "kept"},
       {"false", "B", "kept"}},
      {"tryLock(false,true)", tryLock(false, true), {"false", "-", "kept"}, {"true", "-", "dropped"},
       {"false", "B", "kept"}},
      {"tryLock(false,false)", tryLock(false, false), {"true", "-", "kept"}, {"false", "A", "kept"},
       {"false", "B", "kept"}},
  };
  for (const auto& row : rows) {
    const std::vector<std::pair<RPCMobileDevice*, std::vector<std::string>>> states = {
        {nullptr, row.unlocked}, {a.get(), row.heldByA}, {b.get(), row.heldByB}};
    for (const auto& state : states) {
      // Sets the starting holder, then queues one command so queue() can tell whether the call
      // cleared it.
      if (state.first) state.first->lock(true);
      device->requestNetworkInfo();
      const std::string result = call([&] { return row.f(*a); });
      const std::vector<std::string> seen = {result, holder(), queue()};
      EXPECT_EQ(seen, state.second) << row.call << " with holder " << (state.first ? state.first->getUser() : "none");
      // Releases whichever object ended up holding the lock and empties the queue, so the next
      // state starts unlocked and empty.
      for (auto* o : {a.get(), b.get()}) {
        if (o->isLockOwner()) o->lock(false);
      }
      device->clearCommands();
    }
  }
}

// The first lock logs a warning calling the reported OS unsupported, then "Locked by owner-a"; a
// repeat lock by the holder logs nothing. A refused lock by B still logs the OS notice first. An
// unlock by a non-holder throws, and an unlock while free only logs. getLockOwner on a free device
// throws NotLockedException, and a report with another OS version gives the supported message.
TEST_F(DeviceLocking, LockLogsOnceAndTellsTheOS) {
  LogCapture log(Logging::INFO);
  Testing::report(*daemon, R"("device-os":"Linux","device-os-version":"18.04.5 LTS","device-givenname":"bench")");
  log.clear();
  a->lock(true);
  EXPECT_EQ(log.texts(), (std::vector<std::string>{"Device bench uses OS Linux 18.04.5 LTS which is not supported!",
                                                   "Locked by owner-a"}));
  EXPECT_EQ(log.lines()[0].first, Logging::WARNING);
  log.clear();
  a->lock(true);
  EXPECT_TRUE(log.texts().empty());
  EXPECT_TRUE(a->isLocked() && a->isLockOwner() && b->isLocked() && !b->isLockOwner());
  EXPECT_EQ(b->getLockOwner(), "owner-a");

  log.clear();
  EXPECT_THROW(b->lock(true), Communication::DeviceAlreadyLocked);
  // Another object's attempt is told the OS too, then refused.
  const auto texts = log.texts();
  ASSERT_EQ(texts.size(), 3u);
  EXPECT_EQ(texts[0], "Device bench uses OS Linux 18.04.5 LTS which is not supported!");
  EXPECT_EQ(texts[1], "User at owner-b wants a lock, but already locked by owner-a");
  EXPECT_EQ(texts[2].rfind("RPCMobileDevice:", 0), 0u) << texts[2];
  EXPECT_NE(texts[2].find(" throw Communication::DeviceAlreadyLocked(owner-a)"), std::string::npos) << texts[2];

  log.clear();
  EXPECT_THROW(b->lock(false), Communication::DeviceAlreadyLocked);
  EXPECT_EQ(log.texts().at(0), "User at owner-b tries to unlock, but locked by owner-a");
  a->lock(false);
  log.clear();
  a->lock(false);
  EXPECT_EQ(log.texts(), std::vector<std::string>{"User at owner-a tries to unlock, but not locked yet!"});
  EXPECT_THROW(a->getLockOwner(), NotLockedException);

  Testing::report(*daemon, R"("device-os":"Linux","device-os-version":"debian 10")");
  log.clear();
  a->lock(true);
  EXPECT_EQ(log.texts().at(0), "Device bench uses OS Linux debian 10 which is supported!");
}

// Holders are compared as objects: a second object with the same user text is not the owner, and
// its tryLock(true, true) fails.
TEST_F(DeviceLocking, SameUserTextStillTwoHolders) {
  auto twin = std::make_shared<RPCMobileDevice>(device, "owner-a");
  a->lock(true);
  EXPECT_FALSE(twin->isLockOwner());
  EXPECT_FALSE(twin->tryLock(true, true));
  EXPECT_TRUE(a->isLockOwner());
}

// Destroying a non-holder changes nothing. Destroying the holder unlocks the device, logs both
// lines and drops the queued command.
TEST_F(DeviceLocking, TheHolderGoingFreesTheDevice) {
  LogCapture log(Logging::TRACE);
  a->lock(true);
  b.reset();  // not the holder: nothing changes
  EXPECT_TRUE(a->isLockOwner());
  device->requestNetworkInfo();
  log.clear();
  a.reset();
  EXPECT_FALSE(device->deviceLock().isLocked());
  EXPECT_TRUE(device->takeCommands().empty());
  EXPECT_TRUE(log.contains("~RPCMobileDevice: so unlocking..."));
  EXPECT_TRUE(log.contains("Unlocked by owner-a"));
}

// While a registered device is locked, getState reports Reserved to a non-holder, and Available
// again once it is unlocked.
TEST_F(DeviceLocking, ALockedRegisteredDeviceIsReserved) {
  Testing::report(*daemon, R"("state":"registered")");
  EXPECT_EQ(a->getState(), DeviceAvailability::Available);
  a->lock(true);
  EXPECT_EQ(b->getState(), DeviceAvailability::Reserved);
  a->lock(false);
  EXPECT_EQ(b->getState(), DeviceAvailability::Available);
}
