/*
 * Drives StateMachineWrapper with a recording Owner in place of a connection. Each action and
 * state entry the machine asks for is logged as text, the connection states it reports are
 * collected, and the SYN-ACK guard answers from mAccept. The transition table is checked by
 * feeding event sequences and comparing the end state with the tail of the calls. Further checks
 * cover the reported state numbering, a silent guard refusal, events raised inside an action being
 * queued until the transition ends, a throwing action leaving the source state, and the cap on log
 * lines for unexpected events.
 */
#include "TCP/StateMachine.h"

#include <Calverin/Stack/TCPDecoder.h>

#include <LogCapture.h>

#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <vector>

using namespace Calverin;
using namespace Calverin::Stack;
using namespace Calverin::Stack::TCP;

namespace {

// Records what the machine has its connection do.
class Owner : public StateMachineOwner {
 public:
  // The action is logged before it may throw, so a failed action still shows in mCalls. The
  // re-entry flag is cleared before raising, so the nested event cannot raise again, and the state
  // read right after the nested call shows whether that event ran at once.
  void performAction(Internal in, Action action) override {
    mCalls.push_back(std::string("action ") + name_of(action));
    if (action == mThrowOn) throw std::runtime_error("action failed");
    if (mRaiseFromAction && mMachine) {
      mRaiseFromAction = false;
      mMachine->processEvent(in, Event::receive_ack);
      mSeenDuringAction = mMachine->getCurrentState();
    }
  }
  void performSetConnectionState(Internal, TCPConnectionState state) override { mReported.push_back(state); }
  void enterState(Internal, MachineState state) override {
    mCalls.push_back("enter " + StateMachineWrapper::getState(int(state)));
  }
  bool checkSynAck(Internal, const TCPDecoder&) override { return mAccept; }

  std::vector<std::string> mCalls;
  std::vector<TCPConnectionState> mReported;
  bool mAccept = true;
  Action mThrowOn = Action::Nothing;  // never performed: nothing throws
  bool mRaiseFromAction = false;
  // Set only where an action should raise an event on the machine that called it.
  StateMachineWrapper* mMachine = nullptr;
  MachineState mSeenDuringAction = MachineState::CLOSED;
};

// Events fed in order, the state expected at the end, and the calls expected at the end of the
// owner's record.
struct Path {
  std::vector<Event> events;
  MachineState end;
  std::vector<std::string> lastCalls;
};

}  // namespace

TEST(StateMachineTest, TransitionsOfTheTable) {
  // A zeroed 20-byte header passed with every event, so guards that need a segment get one; one
  // given nullptr refuses.
  const std::uint8_t header[20] = {};
  const TCPDecoder segment(header, 20, {});
  using E = Event;
  using S = MachineState;
  // Only the tail of the calls is compared, as many entries as lastCalls holds, so an empty list
  // checks the end state alone. Where an unexpected event ends a path, the tail is still that of
  // the transition before it, showing the event added no calls.
  const Path paths[] = {
      {{E::appl_active_open}, S::SYN_SENT, {"action SendSyn", "enter SYN_SENT"}},
      {{E::appl_passive_open, E::receive_syn}, S::SYN_RCVD, {"action SendSynAck", "enter SYN_RCVD"}},
      {{E::appl_active_open, E::receive_syn}, S::SYN_RCVD, {"action SendAck", "enter SYN_RCVD"}},
      {{E::appl_active_open, E::receive_syn_ack}, S::ESTABLISHED, {"action SendAck", "enter ESTABLISHED"}},
      {{E::appl_active_open, E::timeout}, S::CLOSED, {"action Finalize", "enter CLOSED"}},
      {{E::appl_passive_open, E::receive_syn, E::timeout}, S::CLOSED, {"action SendRst", "enter CLOSED"}},
      {{E::appl_passive_open, E::receive_syn, E::receive_ack, E::receive_syn_ack},
       S::ESTABLISHED,
       {"action RetransmitAck", "enter ESTABLISHED"}},
      {{E::appl_active_open, E::receive_syn_ack, E::active_close, E::receive_ack}, S::FIN_WAIT_1, {"enter FIN_WAIT_1"}},
      {{E::appl_active_open, E::receive_syn_ack, E::active_close, E::receive_fin_ack},
       S::TIME_WAIT,
       {"action SendAckForFin", "enter TIME_WAIT"}},
      {{E::appl_active_open, E::receive_syn_ack, E::active_close, E::receive_ack_for_fin, E::receive_fin},
       S::TIME_WAIT,
       {"action SendAckForFin", "enter TIME_WAIT"}},
      {{E::appl_active_open, E::receive_syn_ack, E::active_close, E::receive_fin, E::receive_ack_for_fin},
       S::TIME_WAIT,
       {"enter TIME_WAIT"}},
      {{E::appl_active_open, E::receive_syn_ack, E::receive_fin, E::active_close, E::receive_ack_for_fin},
       S::CLOSED,
       {"action Finalize", "enter CLOSED"}},
      // Unexpected events change nothing.
      {{E::appl_passive_open, E::appl_passive_open}, S::LISTEN, {"enter LISTEN"}},
      {{E::active_close}, S::CLOSED, {}},
      {{E::appl_active_open, E::receive_syn_ack, E::receive_fin, E::active_close, E::receive_fin},
       S::LAST_ACK,
       {"action SendFin", "enter LAST_ACK"}},
  };
  for (const Path& p : paths) {
    Owner owner;
    StateMachineWrapper machine(owner, TCPRole::Client);
    EXPECT_TRUE(machine.isIn(S::CLOSED));
    EXPECT_FALSE(machine.isAllowAckActive());
    for (Event e : p.events) machine.processEvent(Internal(), e, &segment);
    EXPECT_EQ(machine.getCurrentState(), p.end) << StateMachineWrapper::getState(int(p.end));
    // The tail is bounded by the calls made, so a path with fewer calls than expected compares
    // what exists instead of reading before the start.
    std::vector<std::string> last(owner.mCalls.end() - std::min(owner.mCalls.size(), p.lastCalls.size()),
                                  owner.mCalls.end());
    EXPECT_EQ(last, p.lastCalls) << StateMachineWrapper::getState(int(p.end));
  }
}

TEST(StateMachineTest, ReportsTheConnectionStateNumbering) {
  Owner owner;
  // Server role: a passive open and then a SYN report LISTEN and SYN_RECEIVED. The client's active
  // open reports SYN_SENT only.
  StateMachineWrapper machine(owner, TCPRole::Server);
  machine.processEvent(Internal(), Event::appl_passive_open);
  machine.processEvent(Internal(), Event::receive_syn);
  Owner client;
  StateMachineWrapper active(client, TCPRole::Client);
  active.processEvent(Internal(), Event::appl_active_open);
  EXPECT_EQ(owner.mReported, (std::vector<TCPConnectionState>{TCPConnectionState::LISTEN,
                                                              TCPConnectionState::SYN_RECEIVED}));
  EXPECT_EQ(client.mReported, std::vector<TCPConnectionState>{TCPConnectionState::SYN_SENT});
  EXPECT_TRUE(machine.isAllowAckActive());
  // 11 lies past the named states and throws instead of yielding text.
  EXPECT_THROW(StateMachineWrapper::getState(11), std::out_of_range);
}

TEST(StateMachineTest, RefusedGuardKeepsSynSentSilently) {
  Testing::LogCapture log;
  const std::uint8_t header[20] = {};
  const TCPDecoder segment(header, 20, {});
  Owner owner;
  owner.mAccept = false;
  StateMachineWrapper machine(owner, TCPRole::Client);
  machine.processEvent(Internal(), Event::appl_active_open);
  // The open's log lines are cleared, so only lines from the refused SYN-ACK would remain.
  log.clear();
  machine.processEvent(Internal(), Event::receive_syn_ack, &segment);
  EXPECT_TRUE(machine.isIn(MachineState::SYN_SENT));
  EXPECT_TRUE(log.texts().empty());
}

TEST(StateMachineTest, EventsFromATransitionWaitForItsEnd) {
  Owner owner;
  StateMachineWrapper machine(owner, TCPRole::Client);
  owner.mMachine = &machine;
  machine.processEvent(Internal(), Event::appl_active_open);
  machine.processEvent(Internal(), Event::receive_syn_ack, nullptr);  // guard without segment refuses
  // A SYN while in SYN_SENT moves to SYN_RCVD.
  machine.processEvent(Internal(), Event::receive_syn);
  ASSERT_TRUE(machine.isIn(MachineState::SYN_RCVD));
  owner.mRaiseFromAction = true;
  machine.processEvent(Internal(), Event::active_close);  // SendFin raises receive_ack while it runs
  // While SendFin ran, the state was still the source; the nested receive_ack had not run yet.
  EXPECT_EQ(owner.mSeenDuringAction, MachineState::SYN_RCVD);
  // The queued receive_ack ran in FIN_WAIT_1 after the close's transition.
  EXPECT_TRUE(machine.isIn(MachineState::FIN_WAIT_1));
  EXPECT_EQ(owner.mCalls.back(), "enter FIN_WAIT_1");
  // One entry of FIN_WAIT_1 comes from the close, and one from the queued receive_ack that ran
  // afterwards in FIN_WAIT_1.
  EXPECT_EQ(std::count(owner.mCalls.begin(), owner.mCalls.end(), "enter FIN_WAIT_1"), 2);
}

TEST(StateMachineTest, FailedActionLeavesTheSourceState) {
  Owner owner;
  owner.mThrowOn = Action::SendSyn;
  StateMachineWrapper machine(owner, TCPRole::Client);
  // The exception does not leave processEvent; the machine stays CLOSED and accepts the same event
  // again once the action succeeds.
  machine.processEvent(Internal(), Event::appl_active_open);
  EXPECT_TRUE(machine.isIn(MachineState::CLOSED));
  owner.mThrowOn = Action::Nothing;
  machine.processEvent(Internal(), Event::appl_active_open);
  EXPECT_TRUE(machine.isIn(MachineState::SYN_SENT));
}

TEST(StateMachineTest, UnexpectedEventLinesAreBounded) {
  struct Case {
    Logging::LogLevel threshold;
    std::size_t traceLines;
  };
  for (const Case c : {Case{Logging::TRACE, 100}, Case{Logging::WARNING, 0}}) {
    Testing::LogCapture log(c.threshold);
    Owner owner;
    StateMachineWrapper machine(owner, TCPRole::Server);
    // 150 unexpected events. At TRACE, 100 lines appear and then one closing notice; after it
    // nothing more is logged. At WARNING no event line shows, yet the notice still does.
    for (int i = 0; i < 150; ++i) machine.processEvent(Internal(), Event::active_close);
    const auto texts = log.texts();
    EXPECT_EQ(std::count(texts.begin(), texts.end(),
                         "TCPServer did not expect active_close in its current state CLOSED (0)"),
              static_cast<long>(c.traceLines));
    ASSERT_FALSE(texts.empty());
    EXPECT_EQ(texts.back(), "TCPServer is no longer allowed to print log messages. Enough is enough.");
    EXPECT_EQ(texts.size(), c.traceLines + 1);
  }
}
