/*
 * Tests two daemon command helpers against a daemon singleton built from a temporary identity
 * file, with two client sessions. collectUsers maps each device identifier to the user names of
 * its live device objects and leaves out devices without objects. scheduleCommonStart picks a
 * start time and checks the given remote ids. The tests show it resolves every id first, then
 * refuses unlocked devices and objects of another session, and queues no command when it refuses.
 */
#include "GHDaemonFixture.h"

#include <Calverin/Communication/Exceptions.h>
#include <Calverin/RPCMobileDevice.h>

#include "LogCapture.h"
#include "communication_impl/ghdaemonfunctions.h"

#include <gtest/gtest.h>

#include <stdexcept>
#include <typeinfo>

using namespace Calverin;
using Calverin::Communication::GHDaemon::collectUsers;
using Calverin::Communication::GHDaemon::scheduleCommonStart;

namespace {

// Members are built in declaration order, so the identity file exists before the daemon reads it.
// They are destroyed in reverse, so both sessions go before the daemon and the file.
class GHDaemonCommands : public ::testing::Test {
 protected:
  Testing::TextFile identity{"id\n"};
  Testing::DaemonInstance daemon{identity.path(), identity.path()};
  RPC::ClientSession alice;
  RPC::ClientSession bob;
};

}  // namespace

TEST_F(GHDaemonCommands, UsersPerDeviceInRemoteIdOrder) {
  EXPECT_TRUE(collectUsers(*daemon).empty());
  daemon->getOrCreateDevice("dev-2");
  daemon->getOrCreateDevice("dev-1");
  daemon->getOrCreateDevice("dev-unused");
  daemon->createDeviceObject(&alice, "dev-2", "Alice");
  // bob asks for dev-2 under the same user name; both entries are listed, so duplicate names are
  // kept, one per object.
  daemon->createDeviceObject(&bob, "dev-2", "Alice");
  daemon->createDeviceObject(&bob, "dev-1", "Bob");
  const auto users = collectUsers(*daemon);
  ASSERT_EQ(users.size(), 2u);
  EXPECT_EQ(users.at("dev-1"), (std::vector<std::string>{"Bob"}));
  EXPECT_EQ(users.at("dev-2"), (std::vector<std::string>{"Alice", "Alice"}));
  EXPECT_EQ(users.count("dev-unused"), 0u);

  // Ending bob's session drops both of his objects. That leaves dev-1 with none, so its key
  // disappears.
  bob.cleanup();
  EXPECT_EQ(collectUsers(*daemon), (std::map<std::string, std::vector<std::string>>{{"dev-2", {"Alice"}}}));
}

TEST_F(GHDaemonCommands, CommonStartOfNoDevicesIsFourSecondsAhead) {
  Testing::LogCapture log(Logging::INFO);
  const long before = systemClockNow();
  // The start must be four seconds past now. Bracketing the call with two clock reads bounds start
  // - 4,000,000,000 ns between them.
  const long start = scheduleCommonStart(*daemon, alice, {});
  const long after = systemClockNow();
  EXPECT_GE(start, before + 4000000000L);
  EXPECT_LE(start, after + 4000000000L);
  ASSERT_EQ(log.texts().size(), 1u);
  EXPECT_EQ(log.texts()[0].rfind("Will start devices at " + std::to_string(start) + " (current time = ", 0), 0u);
}

TEST_F(GHDaemonCommands, CommonStartResolvesEveryIdentifierFirst) {
  daemon->getOrCreateDevice("dev");
  const auto device = daemon->createDeviceObject(&alice, "dev", "Alice");
  try {
    // The first device is not locked, so getting the lookup error for the second id shows that all
    // ids are resolved before any lock check runs.
    scheduleCommonStart(*daemon, alice, {device->getRemoteId(), RPC::RemoteId(std::string("Calverin::RPCMobileDevice_999999"))});
    FAIL() << "no error";
  } catch (const std::runtime_error& e) {
    EXPECT_EQ(std::string(e.what()), "Remote object not found: Calverin::RPCMobileDevice_999999");
  }
}

TEST_F(GHDaemonCommands, CommonStartRefusesAnUnlockedDevice) {
  daemon->getOrCreateDevice("dev");
  const auto device = daemon->createDeviceObject(&alice, "dev", "Alice");
  Testing::LogCapture log(Logging::WARNING);
  EXPECT_THROW(scheduleCommonStart(*daemon, alice, {device->getRemoteId()}), Communication::DeviceNotLocked);
  EXPECT_TRUE(log.containsSubstring("RPCMobileDevice:"));
  EXPECT_TRUE(log.containsSubstring(" throw Communication::DeviceNotLocked"));
}

TEST_F(GHDaemonCommands, CommonStartRefusesAnotherSessionsObjectBeforeScheduling) {
  const auto model = daemon->getOrCreateDevice("dev");
  const auto own = daemon->createDeviceObject(&alice, "dev", "Alice");
  const auto foreign = daemon->createDeviceObject(&bob, "dev", "Bob");
  // Only alice's own object is locked, so the refusal comes from the foreign object's ownership.
  // The model's empty command queue then shows nothing was scheduled.
  own->lock(true);
  try {
    scheduleCommonStart(*daemon, alice, {own->getRemoteId(), foreign->getRemoteId()});
    FAIL() << "no error";
  } catch (const Communication::NotAllowed& e) {
    EXPECT_EQ(std::get<1>(e.getDetails()), "Device object of another session");
  }
  EXPECT_TRUE(model->takeCommands().empty());
}
