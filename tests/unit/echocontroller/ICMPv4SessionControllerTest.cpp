#include <Calverin/Communication/Exceptions.h>
#include <Calverin/Controllers/FlowvanePortController.h>
#include <Calverin/Controllers/ICMPv4EchoRequestSchedule.h>
#include <Calverin/Controllers/ICMPv4SessionController.h>
#include <Calverin/Controllers/IPv4Controller.h>
#include <Calverin/RPC/ServerObjectInterface.h>
#include <Calverin/Stack/ProtocolStack.h>

#include "EchoFixture.h"

#include <Failures.h>
#include <LogCapture.h>

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <memory>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

using namespace Calverin;
using namespace std::chrono_literals;
namespace C = Calverin::Communication;
using Testing::FailureOf;

namespace {

using Counts = Testing::EchoCounts;
using Testing::Read;
using Testing::Sent;

// East (10.0.0.2 on virtual0) pings west (10.0.0.1 on virtual1), which answers.
class ICMPv4SessionControllerTest : public Testing::EchoFixture<ICMPv4SessionController> {
 protected:
  ICMPv4SessionControllerTest() : EchoFixture("icmpv4") {
    mEast = &makeIPv4Host("virtual0", "east", "10.0.0.2").getFlowvanePortController();
    mWest = &makeIPv4Host("virtual1", "west", "10.0.0.1").getFlowvanePortController();
  }

  ICMPv4SessionController& toWest(int identifier) {
    ICMPv4SessionController& session = create(identifier);
    session.setDestination("10.0.0.1");
    return session;
  }
};

}  // namespace

TEST_F(ICMPv4SessionControllerTest, IdentifierRangeAndLayers) {
  Testing::LogCapture log(Logging::WARNING);
  const std::string prefix = "Calverin::ICMPv4SessionController_";
  ICMPv4SessionController& first = create(0);
  ASSERT_EQ(first.getRemoteId().toString().rfind(prefix, 0), 0u);
  const int number = std::stoi(first.getRemoteId().toString().substr(prefix.size()));
  EXPECT_NO_THROW(create(65534));
  for (int refused : {65535, -1, 70000}) {
    EXPECT_EQ(FailureOf<C::InvalidConfig>([&] { create(refused); }), std::to_string(refused));
    EXPECT_TRUE(log.containsSubstring(" throw InvalidConfig(" + std::to_string(refused) + ")")) << refused;
  }
  // The refused ones left the registry and used up their numbers.
  EXPECT_EQ(RPC::ServerObjectInterface::FindInterfaceById(RPC::RemoteId(prefix + std::to_string(number + 2))), nullptr);
  EXPECT_EQ(std::stoi(create(1).getRemoteId().toString().substr(prefix.size())), number + 5);

  // A port without IPv4 has no layer to run on.
  FlowvanePortController& bare = makePort("virtual0", "bare");
  try {
    create(1, &bare);
    FAIL() << "made without an IPv4 layer";
  } catch (const Stack::ProtocolStack::ProtocolNotRegistered& e) {
    EXPECT_EQ(e.getArgString(), "IPv4Protocol");
  }
  std::vector<ICMPv4SessionController*> children;
  bare.getChildrenByType(children);
  EXPECT_TRUE(children.empty());
}

TEST_F(ICMPv4SessionControllerTest, SendsAndCountsPerIdentifier) {
  ICMPv4SessionController& session = create(7);
  EXPECT_EQ(Read(session), (Counts{0, 0, 0, 0}));
  const C::ICMPv4::ICMPv4Result before = session.getCumulativeSnapshot();
  EXPECT_GT(before.timestamp, 0);
  EXPECT_EQ(FailureOf<C::IncompleteConfig>([&] { session.send(); }), "DestinationIP");
  EXPECT_EQ(FailureOf<C::IncompleteConfig>([&] { session.startEchoLoop(std::chrono::steady_clock::now()); }),
            "DestinationIP");
  EXPECT_TRUE(session.getSchedules().empty());  // no schedule made by the failed start

  EXPECT_THROW(session.setDestination("10.0.0"), IPv4Address::ParseError);
  session.setDestination("10.0.0.1");
  session.setTypeOfService(257);
  session.send();
  EXPECT_TRUE(Await(session, {0, 1, 1, 0}));
  EXPECT_GT(session.getCumulativeSnapshot().timestamp, before.timestamp);
  // The session is open: the type of service is fixed, the rest still applies.
  {
    Testing::LogCapture log(Logging::WARNING);
    EXPECT_EQ(FailureOf<C::ConfigAttemptedDuringRun>([&] { session.setTypeOfService(3); }), "");
    EXPECT_TRUE(log.containsSubstring(" throw ConfigAttemptedDuringRun")) << log.texts().size();
  }
  session.setTTL(300);
  session.setDataSize(1000);
  session.setDestination("10.0.0.99");  // kept, but the session stays with west
  session.send();
  EXPECT_TRUE(Await(session, {0, 2, 2, 0}));

  // Another controller of the identifier reads the same counters; a clear zeroes both.
  ICMPv4SessionController& twin = toWest(7);
  EXPECT_EQ(Read(twin), Read(session));
  twin.clearStats();
  EXPECT_EQ(Read(session), (Counts{0, 0, 0, 0}));
  // West counted the requests it answered under the same identifier.
  ICMPv4SessionController& west = create(7, mWest);
  EXPECT_EQ(Read(west), (Counts{2, 0, 0, 2}));
}

// One IPv4 datagram bounds the payload; a negative size fails when it is applied, until a
// valid one is set.
TEST_F(ICMPv4SessionControllerTest, DataSizeBounds) {
  ICMPv4SessionController& session = toWest(8);
  EXPECT_EQ(FailureOf<C::InvalidConfig>([&] { session.setDataSize(65508); }), "65508");
  session.setDataSize(65507);
  session.send();
  EXPECT_TRUE(Await(session, {0, 1, 1, 0}));
  EXPECT_THROW(session.setDataSize(-1), std::length_error);
  EXPECT_THROW(session.send(), std::length_error);
  session.setDataSize(0);
  session.send();
  EXPECT_TRUE(Await(session, {0, 2, 2, 0}));
}

// The loop sends its count, one interval apart, then one idle run resets it, so the next
// start sends the full count again; a stop keeps the count reached, a prepare resets it.
TEST_F(ICMPv4SessionControllerTest, EchoLoopCountsAndRestarts) {
  Testing::LogCapture log(Logging::WARNING);
  ICMPv4SessionController& session = toWest(9);
  session.stopEchoLoop();
  EXPECT_TRUE(log.contains("ICMPv4SessionController::stopEchoLoop: schedule is expired"));
  session.setEchoLoopInterval(40ms);
  session.setEchoLoopCount(3);
  const auto start = std::chrono::steady_clock::now();
  session.startEchoLoop(start);
  session.startEchoLoop(start);
  EXPECT_TRUE(log.contains("Calverin::ICMPv4EchoRequestSchedule::start: already started."));
  EXPECT_TRUE(Await(session, {0, 3, 3, 0}));
  EXPECT_GE(std::chrono::steady_clock::now() - start, 3 * 40ms);
  Pause(200ms);
  EXPECT_EQ(Sent(session), 3);
  session.startEchoLoop(std::chrono::steady_clock::now());
  EXPECT_TRUE(Await(session, {0, 6, 6, 0}));
  Pause(200ms);  // the idle run of the last loop is over: it would read a new count
  EXPECT_EQ(Sent(session), 6);

  // Stop after two of five, start again: the three left.
  session.setEchoLoopCount(5);
  session.setEchoLoopInterval(100ms);
  session.clearStats();
  session.startEchoLoop(std::chrono::steady_clock::now());
  AwaitSent(session, 2);
  session.stopEchoLoop();
  const long reached = Sent(session);  // 2, unless a loaded machine was slow to look
  ASSERT_GE(reached, 2);
  ASSERT_LT(reached, 5);
  Pause(250ms);
  EXPECT_EQ(Sent(session), reached);
  session.startEchoLoop(std::chrono::steady_clock::now());
  EXPECT_TRUE(Await(session, {0, 5, 5, 0}));
  Pause(300ms);
  EXPECT_EQ(Sent(session), 5);

  // A prepare before the start resets the loop: five again.
  session.stopEchoLoop();
  session.startEchoLoop(std::chrono::steady_clock::now());
  Pause(150ms);
  session.stopEchoLoop();
  const long partial = Sent(session);
  session.prepare_schedules();
  session.start_schedules(std::chrono::steady_clock::now());
  EXPECT_TRUE(Await(session, {0, partial + 5, partial + 5, 0}));
}

TEST_F(ICMPv4SessionControllerTest, LoopFollowsThePortAndEndsWithTheController) {
  ICMPv4SessionController& session = create(10);
  session.setEchoLoopInterval(30ms);
  // A schedule without destination fails the port's prepare.
  EXPECT_EQ(FailureOf<C::IncompleteConfig>([&] { mEast->prepareSending(); }), "DestinationIP");
  {
    // Started without a prepare, a run finds no session.
    Testing::LogCapture log(Logging::ERROR);
    session.start_schedules(std::chrono::steady_clock::now());
    EXPECT_TRUE(Testing::WaitFor(
        mServer, [&] { return log.contains("ICMPv4SessionController::runSchedule: there's no session."); }, 5000ms));
  }
  session.setDestination("10.0.0.1");
  mEast->start(std::chrono::steady_clock::now());
  EXPECT_TRUE(AwaitSent(session, 3));  // the endless default count runs on
  mEast->cancelSending();
  const long stopped = Sent(session);
  Pause(120ms);
  EXPECT_EQ(Sent(session), stopped);

  // Destroying it mid-loop stops the loop; the counters stay with the port.
  session.startEchoLoop(std::chrono::steady_clock::now());
  EXPECT_TRUE(AwaitSent(session, stopped + 2));
  session.destroy();
  ICMPv4SessionController& reader = create(10);
  Pause(30ms);
  const long last = Sent(reader);
  Pause(150ms);
  EXPECT_EQ(Sent(reader), last);
}
