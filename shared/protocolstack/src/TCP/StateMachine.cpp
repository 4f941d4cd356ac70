#include "TCP/StateMachine.h"

#include <Calverin/Logging/LogHelper.h>

#include <array>
#include <exception>
#include <stdexcept>

namespace Calverin {
namespace Stack {
namespace TCP {

namespace {

struct Row {
  MachineState source;
  Event event;
  MachineState target;
  Action action;
  bool guarded;
};

using S = MachineState;
using E = Event;
using A = Action;

constexpr Row kRows[] = {
    {S::CLOSED, E::appl_active_open, S::SYN_SENT, A::SendSyn, false},
    {S::CLOSED, E::appl_passive_open, S::LISTEN, A::Nothing, false},
    {S::LISTEN, E::receive_syn, S::SYN_RCVD, A::SendSynAck, false},
    // Simultaneous open (RFC 9293 §3.5): our SYN is out already, so the peer's SYN gets a
    // bare ACK rather than a SYN,ACK.
    {S::SYN_SENT, E::receive_syn, S::SYN_RCVD, A::SendAck, false},
    // Guarded by checkSynAck: ISS < SEG.ACK <= SND.NXT (RFC 9293 §3.10.7.3).
    {S::SYN_SENT, E::receive_syn_ack, S::ESTABLISHED, A::SendAck, true},
    // The timeout rows are the session's state timers (RFC 9293 §3.10.8): the connection attempt,
    // the half-open connection, CLOSING and 2 MSL of TIME_WAIT.
    {S::SYN_SENT, E::timeout, S::CLOSED, A::Finalize, false},
    {S::SYN_RCVD, E::receive_ack, S::ESTABLISHED, A::Nothing, false},
    // CLOSE in SYN-RECEIVED sends the FIN at once, data queued or not (RFC 9293 §3.10.4 lets queued
    // data go first).
    {S::SYN_RCVD, E::active_close, S::FIN_WAIT_1, A::SendFin, false},
    // Giving up a half-open connection resets the peer, so that it does not stay half-open either.
    {S::SYN_RCVD, E::timeout, S::CLOSED, A::SendRst, false},
    {S::ESTABLISHED, E::active_close, S::FIN_WAIT_1, A::SendFin, false},
    {S::ESTABLISHED, E::receive_fin, S::CLOSE_WAIT, A::SendAck, false},
    // The peer resent its SYN,ACK: our handshake ACK was lost, and is sent again (an old segment is
    // answered with an ACK, RFC 9293 §3.10.7.4).
    {S::ESTABLISHED, E::receive_syn_ack, S::ESTABLISHED, A::RetransmitAck, false},
    {S::FIN_WAIT_1, E::receive_ack, S::FIN_WAIT_1, A::Nothing, false},
    {S::FIN_WAIT_1, E::receive_ack_for_fin, S::FIN_WAIT_2, A::Nothing, false},
    // Simultaneous close (RFC 9293 §3.6).
    {S::FIN_WAIT_1, E::receive_fin, S::CLOSING, A::SendAckForFin, false},
    // The peer's FIN acknowledges ours in the same segment.
    {S::FIN_WAIT_1, E::receive_fin_ack, S::TIME_WAIT, A::SendAckForFin, false},
    {S::FIN_WAIT_2, E::receive_fin, S::TIME_WAIT, A::SendAckForFin, false},
    {S::FIN_WAIT_2, E::receive_fin_ack, S::TIME_WAIT, A::SendAckForFin, false},
    // A FIN received again, here and in CLOSE_WAIT, means our acknowledgement of it was lost.
    {S::CLOSING, E::receive_fin, S::CLOSING, A::RetransmitAck, false},
    {S::CLOSING, E::receive_ack_for_fin, S::TIME_WAIT, A::Nothing, false},
    // The peer's acknowledgement of our FIN was lost: end without it.
    {S::CLOSING, E::timeout, S::CLOSED, A::Finalize, false},
    {S::CLOSE_WAIT, E::active_close, S::LAST_ACK, A::SendFin, false},
    {S::CLOSE_WAIT, E::receive_fin, S::CLOSE_WAIT, A::RetransmitAck, false},
    {S::LAST_ACK, E::receive_ack_for_fin, S::CLOSED, A::Finalize, false},
    // TIME_WAIT lasts 2 MSL (RFC 9293 §3.6); a new SYN may end it sooner
    // (TCPProtocol::reopenFromTimeWait).
    {S::TIME_WAIT, E::timeout, S::CLOSED, A::Finalize, false},
};

constexpr int kStates = 11;
constexpr int kEvents = 10;

// One cell per event and state: the row index, or -1.
struct Table {
  std::array<std::array<int, kStates>, kEvents> cells;
  Table() {
    for (auto& events : cells) events.fill(-1);
    for (int i = 0; i < int(sizeof(kRows) / sizeof(kRows[0])); ++i)
      cells[int(kRows[i].event)][int(kRows[i].source)] = i;
  }
};

const Table& GetTable() {
  static const Table table;
  return table;
}

}  // namespace

const char* name_of(Event event) {
  static const char* const names[] = {"appl_active_open", "appl_passive_open", "active_close",
                                      "receive_syn",      "receive_syn_ack",   "receive_ack",
                                      "receive_ack_for_fin", "receive_fin",    "receive_fin_ack",
                                      "timeout"};
  return names[int(event)];
}

const char* name_of(Action action) {
  static const char* const names[] = {"Nothing", "SendSyn",       "SendSynAck", "SendAck", "RetransmitAck",
                                      "SendFin", "SendAckForFin", "SendRst",    "Finalize"};
  return names[int(action)];
}

const std::string& StateMachineWrapper::getState(int index) {
  static const std::array<std::string, kStates> names = {"CLOSED",     "LISTEN",     "SYN_SENT", "SYN_RCVD",
                                                         "ESTABLISHED", "FIN_WAIT_1", "FIN_WAIT_2", "CLOSING",
                                                         "CLOSE_WAIT", "LAST_ACK",   "TIME_WAIT"};
  return names.at(static_cast<std::size_t>(index));
}

TCPConnectionState StateMachineWrapper::Reported(MachineState state) {
  switch (state) {
    case S::SYN_SENT:
      return TCPConnectionState::SYN_SENT;
    case S::SYN_RCVD:
      return TCPConnectionState::SYN_RECEIVED;
    default:
      return static_cast<TCPConnectionState>(int(state));
  }
}

bool StateMachineWrapper::isAllowAckActive() const {
  // The states waiting for the acknowledgement of our SYN or FIN; elsewhere a bare ACK is the
  // congestion controller's alone.
  return mCurrent == S::SYN_RCVD || mCurrent == S::FIN_WAIT_1 || mCurrent == S::CLOSING || mCurrent == S::LAST_ACK;
}

void StateMachineWrapper::processEvent(Internal in, Event event, const TCPDecoder* decoder) {
  // An action may raise an event itself (sending may close the connection, say): it waits for the
  // current row to finish, so that rows never nest.
  if (mProcessing) {
    mQueue.push_back({event, decoder});
    return;
  }
  mProcessing = true;
  try {
    if (!dispatch(in, event, decoder)) noTransition(event, int(mCurrent));
  } catch (const std::exception&) {
    // Discarded: the rest of the row does not run and the source state stays current.
  }
  mProcessing = false;
  if (!mQueue.empty()) {
    const Pending next = mQueue.front();
    mQueue.pop_front();
    processEvent(in, next.event, next.decoder);
  }
}

bool StateMachineWrapper::dispatch(Internal in, Event event, const TCPDecoder* decoder) {
  const int index = GetTable().cells[int(event)][int(mCurrent)];
  if (index < 0) return false;
  const Row& row = kRows[index];
  if (row.guarded && !(decoder && mOwner.checkSynAck(in, *decoder))) return true;
  const std::string& source = getState(int(row.source));
  const std::string& target = getState(int(row.target));
  FV_LOG(TRACE) << mRole << " exits " << source << " (triggered by " << name_of(event) << ")";
  FV_LOG(TRACE) << mRole << " performs " << name_of(row.action) << " during transition from " << source << " to "
                << target << " (triggered by " << name_of(event) << ")";
  if (row.action != Action::Nothing) mOwner.performAction(in, row.action);
  FV_LOG(TRACE) << mRole << " enters " << target << " (triggered by " << name_of(event) << ")";
  mOwner.performSetConnectionState(in, Reported(row.target));
  mOwner.enterState(in, row.target);
  mCurrent = row.target;
  return true;
}

void StateMachineWrapper::noTransition(Event event, int state) {
  if (mAllowedLines <= 0) return;
  FV_LOG(TRACE) << mRole << " did not expect " << name_of(event) << " in its current state " << getState(state)
                << " (" << state << ")";
  if (--mAllowedLines == 0)
    FV_LOG(WARNING) << mRole << " is no longer allowed to print log messages. Enough is enough.";
}

}  // namespace TCP
}  // namespace Stack
}  // namespace Calverin
