/*
 * Tests the DHCPv6 client controllers on fixture ports. Every session controller on a port shares
 * one client and its settings, and info controllers read that client's counters. Unlike DHCPv4, an
 * unusable port makes Perform throw on the caller's thread. A Perform that is still waiting gets a
 * single Stopped answer when its controller or its port is destroyed.
 */
#include <Calverin/Communication/Exceptions.h>
#include <Calverin/Controllers/DHCPv6SessionController.h>
#include <Calverin/Controllers/DHCPv6SessionInfoController.h>
#include <Calverin/Controllers/FlowvanePortController.h>
#include <Calverin/Controllers/IPv6Controller.h>
#include <Calverin/Stack/ProtocolStack.h>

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
using Testing::WhatOf;

namespace {

using Completion = Testing::CompletionRecord;

class DHCPv6ControllerTest : public Testing::PortsFixture {
 protected:
  DHCPv6ControllerTest() : PortsFixture("dhcp6") {}
};

}  // namespace

// Creation needs an IPv6 layer on the port. After that, settings made through one controller
// survive its destruction because the client is shared.
TEST_F(DHCPv6ControllerTest, OneClientPerPortWithItsSettings) {
  FlowvanePortController& bare = makePort("virtual0", "bare");
  EXPECT_EQ(WhatOf<Stack::ProtocolStack::ProtocolNotRegistered>([&] { DHCPv6SessionController::Create(bare); }),
            std::string("ProtocolNotRegistered"));

  IPv6Controller& ipv6 = makeIPv6Host("virtual0", "host", "00:11:22:33:44:55");
  FlowvanePortController& port = ipv6.getFlowvanePortController();
  DHCPv6SessionController& first = DHCPv6SessionController::Create(port);
  // These are the defaults of a fresh client. They include a Renew duration with no limit, shown
  // by the largest nanosecond count.
  EXPECT_EQ(first.getSolicitMaxTimeout(), 120s);
  EXPECT_EQ(first.getRequestMaxRetries(), 100);
  EXPECT_EQ(first.getRenewMaxDuration(), std::chrono::nanoseconds::max());
  EXPECT_EQ(first.getConfirmMaxDuration(), 10s);
  EXPECT_EQ(first.getRetransmissionPolicy(), Stack::DHCPv6RetransmissionPolicy::Exponential);
  EXPECT_TRUE(first.getReleaseEnabled());
  first.setInformMaxRetries(7);
  first.setConfirmInitialTimeout(3ms);
  first.setRetransmissionPolicy(Stack::DHCPv6RetransmissionPolicy::Fixed);
  DHCPv6SessionController& second = DHCPv6SessionController::Create(port);
  // Both controllers return the same protocol object, so whatever `first` sets, `second` reads.
  EXPECT_EQ(&second.getDHCPv6Protocol(), &first.getDHCPv6Protocol());
  first.destroy();
  EXPECT_EQ(second.getInformMaxRetries(), 7);
  EXPECT_EQ(second.getConfirmInitialTimeout(), 3ms);
  EXPECT_EQ(second.getRetransmissionPolicy(), Stack::DHCPv6RetransmissionPolicy::Fixed);

  DHCPv6SessionInfoController& a = DHCPv6SessionInfoController::Create(second);
  DHCPv6SessionInfoController& b = DHCPv6SessionInfoController::Create(second);
  // Six counters, all zero before any exchange. Both info controllers see the same values.
  const auto stats = std::get<1>(a.getCurrentStats());
  EXPECT_EQ(stats.size(), 6u);
  for (const auto& entry : stats) EXPECT_EQ(entry.second, 0) << entry.first;
  EXPECT_EQ(std::get<1>(b.getCurrentStats()), stats);
}

// Covers Perform being refused with a synchronous throw, and a pending Perform losing its
// controller or its port. Each callback must be called exactly once, or not at all when Perform
// throws.
TEST_F(DHCPv6ControllerTest, PerformRefusalsAndTheOneAnswerOfAPerformThatLosesItsOwner) {
  // A port without a MAC address of its own: refused on the caller's thread.
  FlowvanePortController& unnamed = makePort("virtual0", "unnamed");
  IPv6Controller::Create(unnamed);
  DHCPv6SessionController& blank = DHCPv6SessionController::Create(unnamed);
  {
    Testing::LogCapture log(Logging::WARNING);
    Completion done;
    // The refusal is thrown here, before any work is queued, and its throw site is logged.
    EXPECT_THROW(blank.perform(done.callback()), C::IncompleteConfig);
    const std::regex line(R"(StackControllers/DHCPv6SessionController:\d+ throw Communication::IncompleteConfig)");
    ASSERT_FALSE(log.texts().empty());
    EXPECT_TRUE(std::regex_match(log.texts().back(), line)) << log.texts().back();
    // The callback of a refused Perform is never called; waiting 1 s shows that no outcome
    // arrives.
    EXPECT_EQ(done.outcome(1s), "<none>");
  }

  // Router discovery still runs (no router on this link): the controller goes first.
  IPv6Controller& ipv6 = makeIPv6Host("virtual0", "host", "00:11:22:33:44:55");
  FlowvanePortController& port = ipv6.getFlowvanePortController();
  DHCPv6SessionController& session = DHCPv6SessionController::Create(port);
  Completion waiting;
  // Router discovery keeps this Perform pending, so destroying the controller is what ends it.
  session.perform(waiting.callback());
  session.destroy();
  // The 15 s bound leaves time for the stack to tear the controller down.
  EXPECT_EQ(waiting.outcome(15s), "Stopped");

  // The port goes while a Perform waits.
  DHCPv6SessionController& again = DHCPv6SessionController::Create(port);
  Completion pending;
  again.perform(pending.callback());
  // This time the port is destroyed, which must end the new controller's pending Perform in the
  // same way.
  port.destroy();
  EXPECT_EQ(pending.outcome(15s), "Stopped");
  // Each callback was called exactly once: `waiting` stayed silent after its Stopped, even though
  // the port went later.
  EXPECT_EQ(*waiting.mCalls, 1);
  EXPECT_EQ(*pending.mCalls, 1);
}
