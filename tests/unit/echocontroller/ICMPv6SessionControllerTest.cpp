/*
 * Tests ICMPv6SessionController through EchoFixture. East sends echo requests from virtual0 to
 * west's link-local address on virtual1, and west answers. The sender shows counts {0,1,1,0} per
 * echo and the answerer shows {1,0,0,1}. Session controllers made with create() under one
 * identifier on one port read and clear the same counters, so a controller made later still sees
 * what an earlier or destroyed one counted. The tests check identifier wrapping, destination and
 * payload limits, loop counts across stop, prepare and destroy, and that the port's prepare and
 * start drive the session's loop.
 */
#include <Calverin/Communication/Exceptions.h>
#include <Calverin/Controllers/FlowvanePortController.h>
#include <Calverin/Controllers/ICMPv6EchoLoopSchedule.h>
#include <Calverin/Controllers/ICMPv6SessionController.h>
#include <Calverin/IPv6Address.h>
#include <Calverin/Controllers/IPv6Controller.h>
#include <Calverin/Stack/ProtocolStack.h>

#include "EchoFixture.h"

#include <Failures.h>
#include <LogCapture.h>

#include <gtest/gtest.h>

#include <chrono>
#include <stdexcept>
#include <string>

using namespace Calverin;
using namespace std::chrono_literals;
namespace C = Calverin::Communication;
using Testing::FailureOf;

namespace {

using Counts = Testing::EchoCounts;
using Testing::Read;
using Testing::Sent;

// East (virtual0) pings west's link-local address (virtual1); neighbour discovery finds it.
class ICMPv6SessionControllerTest : public Testing::EchoFixture<ICMPv6SessionController> {
 protected:
  // Two IPv6 hosts, each given its own MAC; mEast and mWest are the port controllers later passed
  // to create() and used for prepareSending and start.
  ICMPv6SessionControllerTest() : EchoFixture("icmpv6") {
    mEast = &makeIPv6Host("virtual0", "east", "02:00:00:00:18:01").getFlowvanePortController();
    IPv6Controller& west = makeIPv6Host("virtual1", "west", "02:00:00:00:18:02");
    mWest = &west.getFlowvanePortController();
    mWestAddress = west.getLinkLocalIP();
  }

  // Identifier sessions made here already have a destination, so send() and startEchoLoop() do not
  // fail with IncompleteConfig.
  ICMPv6SessionController& toWest(int identifier) {
    ICMPv6SessionController& session = create(identifier);
    session.setDestination(mWestAddress);
    return session;
  }

  // West's link-local address as text; east only reaches it after neighbour discovery.
  std::string mWestAddress;
};

}  // namespace

TEST_F(ICMPv6SessionControllerTest, AnyIdentifierAndItsLayers) {
  // The low 16 bits: 65536 shares the counters of 0, -1 is 65535.
  ICMPv6SessionController& zero = toWest(0);
  // 65536 keeps only its low 16 bits, 0, so it reads the counters zero's send raised.
  ICMPv6SessionController& wrapped = toWest(65536);
  // -1 keeps 0xFFFF, which is 65535, a counter set still untouched here.
  ICMPv6SessionController& top = toWest(-1);
  zero.send();
  EXPECT_TRUE(Await(wrapped, {0, 1, 1, 0}));
  EXPECT_EQ(Read(top), (Counts{0, 0, 0, 0}));
  top.send();
  EXPECT_TRUE(Await(create(65535), {0, 1, 1, 0}));
  // Made on mWest, this controller reads west's side of identifier 65535.
  EXPECT_EQ(Read(create(65535, mWest)), (Counts{1, 0, 0, 1}));  // west answered under it

  // A port with no IPv6 layer, so making a session on it throws ProtocolNotRegistered.
  FlowvanePortController& bare = makePort("virtual0", "bare");
  try {
    create(1, &bare);
    FAIL() << "made without an IPv6 layer";
  } catch (const Stack::ProtocolStack::ProtocolNotRegistered& e) {
    EXPECT_EQ(e.getArgString(), "IPv6Protocol");
  }
}

TEST_F(ICMPv6SessionControllerTest, DestinationAndPayload) {
  ICMPv6SessionController& session = create(21);
  {
    Testing::LogCapture log(Logging::WARNING);
    EXPECT_EQ(FailureOf<C::IncompleteConfig>([&] { session.send(); }), "DestinationIP");
    EXPECT_TRUE(log.containsSubstring(" throw Communication::IncompleteConfig(DestinationIP)"));
    // An empty text is refused with BadIPAddress, whose argument string is empty.
    EXPECT_EQ(FailureOf<C::BadIPAddress>([&] { session.setDestination(""); }), "");
    EXPECT_TRUE(log.containsSubstring(" throw Communication::BadIPAddress()"));
  }
  session.setDestination(mWestAddress);
  EXPECT_THROW(session.setDestination("fe80::1::2"), IPv6Address::ParseError);
  EXPECT_THROW(session.setDestination(""), C::BadIPAddress);
  session.setTrafficClass(0x20);
  session.setHopLimit(256);
  session.send();  // still to west: the refused texts kept the destination
  EXPECT_TRUE(Await(session, {0, 1, 1, 0}));
  session.setTrafficClass(0x40);  // accepted, used by no open session

  // One frame of the port's 1514 bytes carries at most 1452 bytes of payload.
  EXPECT_EQ(FailureOf<C::InvalidConfig>([&] { session.setDataSize(1453); }), "1453");
  // 1514 - 14 Ethernet - 40 IPv6 - 8 ICMPv6 header = 1452, the largest payload accepted.
  session.setDataSize(1452);
  session.send();
  EXPECT_TRUE(Await(session, {0, 2, 2, 0}));
  // A negative size is refused at once with std::length_error, not InvalidConfig.
  EXPECT_THROW(session.setDataSize(-1), std::length_error);
  session.setDataSize(0);
  session.send();
  EXPECT_TRUE(Await(session, {0, 3, 3, 0}));
  EXPECT_GT(session.getCumulativeSnapshot().timestamp, 0);
  session.clearStats();
  EXPECT_EQ(Read(session), (Counts{0, 0, 0, 0}));
}

// Counts of zero and below send nothing; a prepare keeps the count reached, so a stopped
// loop resumes with what it had left.
TEST_F(ICMPv6SessionControllerTest, EchoLoopCountIsSignedAndSurvivesAPrepare) {
  ICMPv6SessionController& session = toWest(22);
  session.send();  // resolves west first
  ASSERT_TRUE(Await(session, {0, 1, 1, 0}));
  session.setEchoLoopInterval(40ms);
  // Counts of 0 and -1 both leave Sent at the 1 from the resolving send.
  for (long count : {0L, -1L}) {
    session.setEchoLoopCount(count);
    session.startEchoLoop(std::chrono::steady_clock::now());
    Pause(200ms);
    EXPECT_EQ(Sent(session), 1) << count;
  }
  session.setEchoLoopCount(5);
  session.setEchoLoopInterval(100ms);
  session.startEchoLoop(std::chrono::steady_clock::now());
  AwaitSent(session, 3);
  session.stopEchoLoop();
  const long reached = Sent(session);  // 1 + 2, unless a loaded machine was slow to look
  ASSERT_GE(reached, 3);
  ASSERT_LT(reached, 6);
  session.prepare_schedules();
  session.start_schedules(std::chrono::steady_clock::now());
  // The prepare keeps the loop's position, so the loop finishes its 5 on top of the manual send: 1
  // + 5 = 6, whatever the stop reached.
  EXPECT_TRUE(Await(session, {0, 6, 6, 0}));
  Pause(300ms);
  EXPECT_EQ(Sent(session), 6);

  // Destroyed mid-loop, it stops the loop.
  session.setEchoLoopCount(1000);
  session.startEchoLoop(std::chrono::steady_clock::now());
  // 7 is the 6 so far plus one send of the new loop, so the loop is running when it is destroyed.
  EXPECT_TRUE(AwaitSent(session, 7));
  {
    Testing::LogCapture log(Logging::WARNING);
    session.destroy();
    // Destroying a running loop stops it without the warning that stopEchoLoop logs.
    EXPECT_FALSE(log.containsSubstring("stopEchoLoop"));
  }
  // A fresh controller of identifier 22 reads the counters left on the port.
  ICMPv6SessionController& reader = create(22);
  Pause(30ms);
  const long last = Sent(reader);
  Pause(300ms);
  EXPECT_EQ(Sent(reader), last);
}

TEST_F(ICMPv6SessionControllerTest, LoopWithoutDestinationFailsThePortsPrepare) {
  ICMPv6SessionController& session = create(23);
  // Stopping a loop that never started only logs; the session stays usable.
  session.stopEchoLoop();
  session.setEchoLoopInterval(30ms);
  Testing::LogCapture log(Logging::WARNING);
  // The port's prepare reaches the session's schedule, which still lacks a destination.
  EXPECT_EQ(FailureOf<C::IncompleteConfig>([&] { mEast->prepareSending(); }), "DestinationIP");
  EXPECT_TRUE(log.containsSubstring(" throw Communication::IncompleteConfig(DestinationIP)"));
  session.setDestination(mWestAddress);
  mEast->start(std::chrono::steady_clock::now());
  // Once a destination is set, the port's start runs the loop with its default count, so sends
  // keep coming until the cancel.
  EXPECT_TRUE(AwaitSent(session, 3));
  mEast->cancelSending();
}
