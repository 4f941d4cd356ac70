/*
 * Tests the DHCPv4 client controllers on ports built by the fixture. A port gets one DHCPv4
 * client, and every session controller on that port drives it and shares its settings. Info
 * controllers read that client's state and counters. Perform reports each outcome to its callback:
 * a missing MAC address, a discovery with no server, or a port destroyed while Perform waits.
 */
#include <Calverin/Communication/Exceptions.h>
#include <Calverin/Controllers/DHCPv4SessionController.h>
#include <Calverin/Controllers/DHCPv4SessionInfoController.h>
#include <Calverin/Controllers/FlowvanePortController.h>
#include <Calverin/Controllers/IPv4Controller.h>
#include <Calverin/Stack/DHCPExceptions.h>
#include <Calverin/Stack/ProtocolStack.h>
#include <Calverin/Stack/Scheduler.h>

#include <CompletionRecord.h>
#include <Failures.h>
#include <LogCapture.h>
#include <PortsFixture.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <memory>
#include <regex>
#include <string>

using namespace Calverin;
using namespace std::chrono_literals;
namespace C = Calverin::Communication;
using Testing::FailureOf;
using Testing::WhatOf;

namespace {

using Completion = Testing::CompletionRecord;

class DHCPv4ControllerTest : public Testing::PortsFixture {
 protected:
  DHCPv4ControllerTest() : PortsFixture("dhcp4") {}
};

}  // namespace

// Settings go to the port's one client rather than to a controller, so values set through `first`
// are still read through `second` after `first` is destroyed.
TEST_F(DHCPv4ControllerTest, OneClientPerPortWithItsSettings) {
  // A port with no IPv4 layer has nothing for DHCP to register on, so creation throws.
  FlowvanePortController& bare = makePort("virtual0", "bare");
  EXPECT_EQ(WhatOf<Stack::ProtocolStack::ProtocolNotRegistered>([&] { DHCPv4SessionController::Create(bare); }),
            std::string("ProtocolNotRegistered"));

  IPv4Controller& ipv4 = makeIPv4Host("virtual0", "host", "198.18.5.9");
  FlowvanePortController& port = ipv4.getFlowvanePortController();
  DHCPv4SessionController& first = DHCPv4SessionController::Create(port);
  // These defaults are read before any setter runs; the setters below change them for both
  // controllers at once.
  EXPECT_EQ(first.getInitialDiscoverTimeout(), 1s);
  EXPECT_EQ(first.getMaximumDiscoverRetries(), 5);
  EXPECT_EQ(first.getRetransmissionPolicy(), Stack::DHCPRetransmissionPolicy::Fixed);
  EXPECT_TRUE(first.getReleaseEnabled());
  EXPECT_FALSE(first.getBroadcastEnabled());
  first.setMaximumRequestRetries(9);
  first.setRetransmissionPolicy(Stack::DHCPRetransmissionPolicy::Exponential);
  DHCPv4SessionController& second = DHCPv4SessionController::Create(port);
  // Both controllers hold the same protocol object, which is what makes the shared settings hold.
  EXPECT_EQ(&second.getDHCPProtocol(), &first.getDHCPProtocol());
  first.destroy();
  EXPECT_EQ(second.getMaximumRequestRetries(), 9);
  EXPECT_EQ(second.getRetransmissionPolicy(), Stack::DHCPRetransmissionPolicy::Exponential);

  // Two info controllers read the one client.
  DHCPv4SessionInfoController& a = DHCPv4SessionInfoController::Create(second);
  DHCPv4SessionInfoController& b = DHCPv4SessionInfoController::Create(second);
  EXPECT_EQ(a.getTransactionID(), b.getTransactionID());
  // The capture is made before the calls so the logged throw line can be matched.
  Testing::LogCapture log(Logging::WARNING);
  // Lease data is refused until an acquisition has finished, and the refusal is logged with its
  // source file and line.
  EXPECT_EQ(FailureOf<C::InProgressError>([&] { a.getLeaseTime(); }), "DHCP not yet finished");
  EXPECT_EQ(FailureOf<C::InProgressError>([&] { b.getDHCPOptions(); }), "DHCP not yet finished");
  const std::regex line(R"(StackControllers/DHCPv4SessionInfoController:\d+ throw Communication::InProgressError\(DHCP not yet finished\))");
  ASSERT_FALSE(log.texts().empty());
  EXPECT_TRUE(std::regex_match(log.texts().front(), line)) << log.texts().front();
  const auto stats = std::get<1>(a.getCurrentStats());
  // A fresh client has six counters, all zero.
  EXPECT_EQ(stats.size(), 6u);
  for (const auto& entry : stats) EXPECT_EQ(entry.second, 0) << entry.first;
}

// Perform reports every failure through the callback, never by throwing. The cases are an unusable
// port, a discovery that gets no answer, and a port destroyed while Perform is pending.
TEST_F(DHCPv4ControllerTest, PerformOutcomes) {
  // A port without a MAC address of its own sends nothing.
  FlowvanePortController& unnamed = makePort("virtual0", "unnamed");
  IPv4Controller::Create(unnamed);
  DHCPv4SessionController& blank = DHCPv4SessionController::Create(unnamed);
  {
    Testing::LogCapture log(Logging::WARNING);
    Completion done;
    // The incomplete configuration reaches the callback, and the throw that caused it is logged.
    blank.perform(done.callback());
    EXPECT_EQ(done.outcome(), "IncompleteConfig");
    const std::regex line(R"(StackControllers/DHCPv4SessionController:\d+ throw Communication::IncompleteConfig)");
    ASSERT_FALSE(log.texts().empty());
    EXPECT_TRUE(std::regex_match(log.texts().back(), line)) << log.texts().back();
  }

  // No server on the other end: the discovery runs out (two DISCOVERs 10 ms apart).
  IPv4Controller& ipv4 = makeIPv4Host("virtual0", "host", "198.18.5.9");
  DHCPv4SessionController& session = DHCPv4SessionController::Create(ipv4.getFlowvanePortController());
  // With 10 ms and one retry there are exactly two DISCOVERs, so both joined Performs time out
  // quickly.
  session.setInitialDiscoverTimeout(10ms);
  session.setMaximumDiscoverRetries(1);
  Completion first, second;
  session.perform(first.callback());
  // The second Perform joins the running discovery, so both callbacks get the same timeout.
  session.perform(second.callback());
  EXPECT_EQ(first.outcome(), "DHCPTimeout");
  EXPECT_EQ(second.outcome(), "DHCPTimeout");
  // A discovery that fails leaves the host with no address.
  EXPECT_EQ(ipv4.getIP(), IPv4Address());  // discovery cleared it
  DHCPv4SessionInfoController& info = DHCPv4SessionInfoController::Create(session);
  // Tx counts both DISCOVERs: the first send and the one retry.
  EXPECT_EQ(std::get<1>(info.getCurrentStats()).at("Tx"), 2);

  // A pending perform whose port goes answers Stopped, once.
  session.setInitialDiscoverTimeout(10s);
  Completion pending;
  session.perform(pending.callback());
  ipv4.getFlowvanePortController().destroy();
  EXPECT_EQ(pending.outcome(), "Stopped");
  // The port's destruction answers the callback exactly once, with no later timeout.
  EXPECT_EQ(*pending.mCalls, 1);
}
