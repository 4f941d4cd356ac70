/*
 * Tests the DHCP client state machine on its own. Steps stands in for the client's actions: it
 * records each call and the state seen during it, and it can throw from a chosen step. Fixture
 * links Steps and the engine and reaches a numbered state by replaying events after a reset. The
 * tests check the whole state/event table, the transition log lines, a NAK re-entering the machine
 * through haltNetwork, and how a failing step is handled.
 */
#include <Calverin/Stack/DHCPStateMachine.h>

#include <LogCapture.h>
#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <vector>

using namespace Calverin;
using namespace Calverin::Stack;
using namespace Calverin::Stack::DHCP;
using Calverin::Testing::LogCapture;

namespace {

// Records the steps the machine calls; halting raises a new acquisition as the client does.
struct Steps;
using Front = BasicDHCPStateMachineFront<Steps>;
using MachineType = Machine::Engine<Front>;

struct Steps {
  void record(const std::string& step) {
    calls.push_back(step);
    if (machine) seenState.push_back(machine->current_state());
    // Throws after recording, so the call and the state still appear.
    if (step == throwing) throw std::runtime_error("step failed");
  }
  void startDiscover(Internal) { record("startDiscover"); }
  void startRequest(Internal) { record("startRequest"); }
  void bind(Internal) { record("bind"); }
  void startRenew(Internal) { record("startRenew"); }
  void startRebind(Internal) { record("startRebind"); }
  void haltNetwork(Internal) {
    record("haltNetwork");
    // Raises an event from inside a transition. The NAK test below shows it is handled only after
    // the current transition ends.
    machine->process_event(AcquireEvent());
  }
  void startRelease(Internal) { record("startRelease"); }

  MachineType* machine = nullptr;
  std::vector<std::string> calls;
  std::vector<int> seenState;
  std::string throwing;
};

struct Fixture {
  // steps is declared before machine, so it exists when machine is built with its address. The
  // back pointer is set here.
  Fixture() { steps.machine = &machine; }
  // From a reset, the events that lead to the state of that number.
  void enter(int state) {
    machine.reset();
    const auto go = [this](auto event) { machine.process_event(event); };
    if (state >= 1) go(AcquireEvent());
    if (state >= 2) go(OfferEvent());
    if (state >= 3) go(AckEvent());
    if (state >= 4) go(RenewTimeEvent());
    if (state >= 5) go(RebindTimeEvent());
    ASSERT_EQ(machine.current_state(), state);
    steps.calls.clear();
    steps.seenState.clear();
  }
  template <typename E>
  void raise(E event) {
    machine.process_event(event);
  }

  Steps steps;
  MachineType machine{&steps};
};

// Indexed by current_state(); used to build the expected log line.
const char* const kStates[] = {"INIT", "SELECTING", "REQUESTING", "BOUND", "RENEWING", "REBINDING"};

}  // namespace

// Every pair of state and event: the state it ends in and the steps called.
TEST(DHCPStateMachine, EveryStateAndEvent) {
  struct Outcome {
    int state;
    std::vector<std::string> calls;
  };
  const auto none = [](int state) { return Outcome{state, {}}; };
  // [state][event]
  const std::vector<std::vector<Outcome>> table = {
      {{1, {"startDiscover"}}, none(0), none(0), none(0), none(0), none(0), none(0)},
      {none(1), {2, {"startRequest"}}, none(1), none(1), none(1), none(1), none(1)},
      {none(2), none(2), {3, {"bind"}}, none(2), none(2), {1, {"haltNetwork", "startDiscover"}}, none(2)},
      {none(3), none(3), none(3), {4, {"startRenew"}}, none(3), none(3), {0, {"startRelease"}}},
      {none(4), none(4), {3, {"bind"}}, none(4), {5, {"startRebind"}}, {1, {"haltNetwork", "startDiscover"}}, none(4)},
      {none(5), none(5), {3, {"bind"}}, none(5), none(5), {1, {"haltNetwork", "startDiscover"}}, none(5)},
  };
  LogCapture log(Logging::INFO);
  for (int state = 0; state < 6; ++state) {
    for (int e = 0; e < 7; ++e) {
      Fixture f;
      f.enter(state);
      log.clear();
      // event<N> needs a compile-time index, so each loop value gets its own case.
      switch (e) {
        case 0: f.raise(event<0>()); break;
        case 1: f.raise(event<1>()); break;
        case 2: f.raise(event<2>()); break;
        case 3: f.raise(event<3>()); break;
        case 4: f.raise(event<4>()); break;
        case 5: f.raise(event<5>()); break;
        case 6: f.raise(event<6>()); break;
      }
      const Outcome& expected = table[state][e];
      EXPECT_EQ(f.machine.current_state(), expected.state) << state << "/" << e;
      EXPECT_EQ(f.steps.calls, expected.calls) << state << "/" << e;
      // While a step runs the machine still reports the state it leaves.
      if (!expected.calls.empty()) EXPECT_EQ(f.steps.seenState.front(), state);
      const std::string ignored = " did not expect DHCP::event<" + std::to_string(e) + "> in its current state " +
                                  kStates[state] + " (" + std::to_string(state) + ")";
      // An ignored event logs this INFO line; the test expects it exactly when no step ran.
      EXPECT_EQ(log.contains(ignored), expected.calls.empty()) << ignored;
    }
  }
}

TEST(DHCPStateMachine, NakWhileRenewingQueuesTheNewAcquisition) {
  Fixture f;
  f.enter(4);
  LogCapture log;
  f.raise(NakEvent());
  // INIT is entered and left within one raise. The AcquireEvent from haltNetwork runs after the
  // NAK transition has finished.
  EXPECT_EQ(log.texts(), (std::vector<std::string>{
                             " exits DHCP::RENEWING (triggered by DHCP::event<5>)",
                             " enters DHCP::INIT (triggered by DHCP::event<5>)",
                             " exits DHCP::INIT (triggered by DHCP::event<0>)",
                             " enters DHCP::SELECTING (triggered by DHCP::event<0>)",
                         }));
  EXPECT_TRUE(f.machine.is_flag_active<SELECTING>());
  EXPECT_FALSE(f.machine.is_flag_active<INIT>());
}

TEST(DHCPStateMachine, ResetFromBoundAndFailingSteps) {
  Fixture f;
  f.enter(3);
  LogCapture log;
  // A reset from BOUND enters INIT through an InitEvent without calling startRelease.
  f.machine.reset();
  f.raise(AcquireEvent());
  const auto lines = log.texts();
  ASSERT_EQ(lines.size(), 3u);
  EXPECT_EQ(lines[0].rfind(" enters DHCP::INIT (triggered by ", 0), 0u) << lines[0];
  EXPECT_NE(lines[0].find("InitEvent)"), std::string::npos) << lines[0];
  EXPECT_EQ(lines[1], " exits DHCP::INIT (triggered by DHCP::event<0>)");
  EXPECT_EQ(lines[2], " enters DHCP::SELECTING (triggered by DHCP::event<0>)");
  EXPECT_EQ(f.steps.calls, std::vector<std::string>{"startDiscover"});  // no release

  // A failing step leaves the machine where it was; the error is logged, not thrown.
  log.clear();
  f.steps.throwing = "startRequest";
  EXPECT_NO_THROW(f.raise(OfferEvent()));
  // The exit is logged, but the throwing startRequest leaves the machine in SELECTING.
  EXPECT_TRUE(f.machine.is_flag_active<SELECTING>());
  EXPECT_EQ(log.texts(), (std::vector<std::string>{" exits DHCP::SELECTING (triggered by DHCP::event<1>)",
                                                   "State machine caught exception: step failed"}));
  EXPECT_EQ(Front::getState(5), "REBINDING");
  // With the default threshold only the error line is written.
  LogCapture quiet(Logging::ERROR);
  // ReleaseEvent is ignored in SELECTING; that line is logged at INFO, below the ERROR threshold.
  f.raise(ReleaseEvent());
  EXPECT_TRUE(quiet.texts().empty());
}
