/*
 * Drives the DHCPv6 client state machine through every state and event, using a fake client that
 * records which action each transition calls. Each test builds a fresh machine around a FakeClient
 * and walks it along a fixed event path to the state under test. It then fires one event and
 * compares the new state, the recorded calls, the flags and the captured log with a table. Events
 * are compile-time types, so a switch turns loop numbers into them. Further tests cover reset,
 * state names, an action that throws and an event raised from inside an action.
 */
#include <Calverin/Stack/DHCPv6StateMachine.h>

#include <LogCapture.h>
#include <gtest/gtest.h>

#include <map>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

using namespace Calverin;
using namespace Calverin::Stack;
using namespace Calverin::Stack::DHCPv6;
using Calverin::Testing::LogCapture;

namespace {

// Records the steps the machine's actions call; a step named in mThrowIn throws.
struct FakeClient {
  // Names of the actions called, in order; tests clear it once the start state is reached, so only
  // the fired event's calls remain.
  std::vector<std::string> mCalls;
  // Empty by default, so no step throws unless a test names one.
  std::string mThrowIn;
  // Records before throwing, so a failed action still shows in mCalls.
  void step(const char* name) {
    mCalls.push_back(name);
    if (mThrowIn == name) throw std::runtime_error("step failed");
  }
  void startSolicit(Internal) { step("startSolicit"); }
  void startRequest(Internal) { step("startRequest"); }
  void bind(Internal) { step("bind"); }
  void startRenew(Internal) { step("startRenew"); }
  void startRebind(Internal) { step("startRebind"); }
  void startRelease(Internal) { step("startRelease"); }
};

using Back = BasicStateMachineWrapper<FakeClient>::Back;

// Turns a runtime number into its event<N> type; numbers outside 0 to 7 fire nothing.
void Fire(Back& m, int number) {
  switch (number) {
    case 0: return ProcessEvent(m, event<0>());
    case 1: return ProcessEvent(m, event<1>());
    case 2: return ProcessEvent(m, event<2>());
    case 3: return ProcessEvent(m, event<3>());
    case 4: return ProcessEvent(m, event<4>());
    case 5: return ProcessEvent(m, event<5>());
    case 6: return ProcessEvent(m, event<6>());
    case 7: return ProcessEvent(m, event<7>());
  }
}

// The events that lead from INIT to each state.
const std::vector<int> kPathTo[7] = {{}, {0}, {0, 1}, {0, 1, 2}, {0, 1, 2, 3}, {0, 1, 2, 3, 4}, {0, 1, 2, 5}};

// Outcome of one listed transition: the state index it leads to and the client action it calls,
// nullptr for none.
struct Expected {
  int next;
  const char* action;
};
// The transitions; every other pair keeps the state, calls nothing and logs one ERROR line.
const std::map<std::pair<int, int>, Expected> kTable = {
    {{0, 0}, {1, "startSolicit"}}, {{1, 1}, {2, "startRequest"}}, {{2, 2}, {3, "bind"}},
    {{3, 3}, {4, "startRenew"}},   {{3, 5}, {6, "startRelease"}}, {{3, 6}, {0, "startRelease"}},
    {{4, 2}, {3, "bind"}},         {{4, 4}, {5, "startRebind"}},  {{5, 2}, {3, "bind"}},
    {{6, 7}, {0, nullptr}},
};

// Reports whether the flag type of a state index is active; indices follow kPathTo, 0 INIT to 6
// RELEASING.
bool FlagOf(const Back& m, int state) {
  switch (state) {
    case 0: return IsFlagActive<INIT>(m);
    case 1: return IsFlagActive<SELECTING>(m);
    case 2: return IsFlagActive<REQUESTING>(m);
    case 3: return IsFlagActive<BOUND>(m);
    case 4: return IsFlagActive<RENEWING>(m);
    case 5: return IsFlagActive<REBINDING>(m);
    case 6: return IsFlagActive<RELEASING>(m);
  }
  return false;
}

}  // namespace

// All 56 pairs of 7 states and 8 events, each on a new machine, so no pair sees an earlier one's
// effects.
TEST(DHCPv6StateMachine, EveryStateAndEvent) {
  for (int state = 0; state < 7; ++state) {
    for (int e = 0; e < 8; ++e) {
      FakeClient client;
      BasicStateMachineWrapper<FakeClient> wrapper(&client);
      Back& m = wrapper.get();
      for (int step : kPathTo[state]) Fire(m, step);
      // Guards the path itself: if kPathTo no longer reaches the state, the rest would test the
      // wrong pair.
      ASSERT_EQ(m.current_state(), state);
      client.mCalls.clear();
      // Capture starts only after the path is walked, so the log holds just what the fired event
      // wrote.
      LogCapture log(Logging::TRACE);
      Fire(m, e);
      const auto it = kTable.find({state, e});
      const std::string where = "state " + std::to_string(state) + " event " + std::to_string(e);
      if (it == kTable.end()) {
        EXPECT_EQ(m.current_state(), state) << where;
        EXPECT_TRUE(client.mCalls.empty()) << where;
        // The text an unexpected event must log at ERROR, with the event number and the state's
        // name and index.
        const std::string line = " did not expect DHCPv6::event<" + std::to_string(e) + "> in its current state " +
                                 Back::getState(state) + " (" + std::to_string(state) + ")";
        ASSERT_EQ(log.lines().size(), 1u) << where;
        EXPECT_EQ(log.lines()[0].first, Logging::ERROR) << where;
        EXPECT_EQ(log.lines()[0].second, line) << where;
      } else {
        EXPECT_EQ(m.current_state(), it->second.next) << where;
        const std::vector<std::string> calls =
            it->second.action ? std::vector<std::string>{it->second.action} : std::vector<std::string>{};
        EXPECT_EQ(client.mCalls, calls) << where;
        EXPECT_TRUE(log.lines().empty()) << where;  // transitions write nothing
      }
      // Exactly one state flag is active, the current state's; AllowRelease is on in BOUND only.
      for (int s = 0; s < 7; ++s) EXPECT_EQ(FlagOf(m, s), s == m.current_state()) << where;
      EXPECT_EQ(IsFlagActive<Flags::AllowRelease>(m), m.current_state() == 3) << where;
    }
  }
}

TEST(DHCPv6StateMachine, ResetAndStateNames) {
  // getState maps each index to its name, in the same order as the state flags.
  const char* names[] = {"INIT", "SELECTING", "REQUESTING", "BOUND", "RENEWING", "REBINDING", "RELEASING"};
  for (int i = 0; i < 7; ++i) EXPECT_EQ(Back::getState(i), names[i]);
  for (int state = 0; state < 7; ++state) {
    FakeClient client;
    BasicStateMachineWrapper<FakeClient> wrapper(&client);
    Back& m = wrapper.get();
    for (int step : kPathTo[state]) Fire(m, step);
    client.mCalls.clear();
    LogCapture log(Logging::TRACE);
    // What perform does in any state.
    ResetStatemachine(m);
    // Event 0 leads to SELECTING only from INIT, so this shows the reset reached INIT from every
    // state without logging.
    Fire(m, 0);
    EXPECT_EQ(m.current_state(), 1);
    EXPECT_EQ(client.mCalls, std::vector<std::string>{"startSolicit"});
    EXPECT_TRUE(log.lines().empty());
    // The machine hands back the client pointer the wrapper was built with.
    EXPECT_EQ(GetDHCPv6Protocol(m), &client);
  }
}

TEST(DHCPv6StateMachine, ThrowingActionKeepsTheStateSilently) {
  FakeClient client;
  // The request action throws during the SELECTING-to-REQUESTING transition.
  client.mThrowIn = "startRequest";
  BasicStateMachineWrapper<FakeClient> wrapper(&client);
  Back& m = wrapper.get();
  Fire(m, 0);
  LogCapture log(Logging::TRACE);
  // The exception does not leave ProcessEvent; the machine stays in SELECTING and logs nothing.
  EXPECT_NO_THROW(Fire(m, 1));
  EXPECT_EQ(m.current_state(), 1);
  EXPECT_TRUE(log.lines().empty());
}

namespace {

// Declared first because NestingBack names it before its definition.
struct NestingClient;
using NestingBack = Calverin::Stack::Machine::Engine<BasicDHCPv6StateMachineFront<NestingClient>>;

// Raises an event from inside an action: it waits until the transition has finished.
struct NestingClient : FakeClient {
  // Must point at the machine before any event reaches startRequest, which dereferences it.
  NestingBack* mMachine = nullptr;
  void startRequest(Internal) {
    step("startRequest");
    // Fired while the SELECTING-to-REQUESTING transition is still running; the state read next
    // shows it has not been handled yet.
    ProcessEvent(*mMachine, event<2>());
    mCalls.push_back(mMachine->current_state() == 1 ? "still SELECTING" : "moved");
  }
};

}  // namespace

TEST(DHCPv6StateMachine, EventRaisedDuringTransitionIsQueued) {
  NestingClient client;
  BasicStateMachineWrapper<NestingClient> wrapper(&client);
  auto& m = wrapper.get();
  // Set before the first event, since startRequest uses it.
  client.mMachine = &m;
  ProcessEvent(m, event<0>());
  ProcessEvent(m, event<1>());
  // The queued event<2> ran after REQUESTING was entered and moved the machine on to BOUND,
  // calling bind.
  EXPECT_EQ(m.current_state(), 3);
  EXPECT_EQ(client.mCalls, (std::vector<std::string>{"startSolicit", "startRequest", "still SELECTING", "bind"}));
}
