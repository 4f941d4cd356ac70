#pragma once

#include <Calverin/Stack/Internal.h>
#include <Calverin/Stack/TCPConnectionState.h>
#include <Calverin/Stack/TCPRole.h>

#include <cstdint>
#include <deque>
#include <string>

namespace Calverin {
namespace Stack {

class TCPDecoder;

namespace TCP {

// The machine's own numbering of the eleven states (SYN_SENT and SYN_RCVD are swapped
// against TCPConnectionState).
enum class MachineState : int {
  CLOSED = 0,
  LISTEN = 1,
  SYN_SENT = 2,
  SYN_RCVD = 3,
  ESTABLISHED = 4,
  FIN_WAIT_1 = 5,
  FIN_WAIT_2 = 6,
  CLOSING = 7,
  CLOSE_WAIT = 8,
  LAST_ACK = 9,
  TIME_WAIT = 10,
};

enum class Event : int {
  appl_active_open,
  appl_passive_open,
  active_close,
  receive_syn,
  receive_syn_ack,
  receive_ack,
  receive_ack_for_fin,
  receive_fin,
  receive_fin_ack,
  timeout,
};

enum class Action : int {
  Nothing,
  SendSyn,
  SendSynAck,
  SendAck,
  RetransmitAck,
  SendFin,
  SendAckForFin,
  SendRst,
  Finalize,
};

const char* name_of(Event event);
const char* name_of(Action action);

// What the machine has its connection do: actions, state reports, entry routines and
// the guard of the handshake's last step.
class StateMachineOwner {
 public:
  virtual void performAction(Internal, Action action) = 0;
  virtual void performSetConnectionState(Internal, TCPConnectionState state) = 0;
  virtual void enterState(Internal, MachineState state) = 0;
  // Guard of SYN_SENT --receive_syn_ack--> ESTABLISHED.
  virtual bool checkSynAck(Internal, const TCPDecoder& synAck) = 0;

 protected:
  ~StateMachineOwner() = default;
};

// The connection state machine: 25 transitions over eleven states. An event raised while
// a transition runs is queued and handled after it; standard exceptions from a transition
// are discarded and leave the source state current.
class StateMachineWrapper {
 public:
  static constexpr int AllowedUnexpectedEventLines = 100;

  StateMachineWrapper(StateMachineOwner& owner, TCPRole role) : mOwner(owner), mRole(role) {}

  void processEvent(Internal in, Event event, const TCPDecoder* decoder = nullptr);
  MachineState getCurrentState() const { return mCurrent; }
  bool isIn(MachineState state) const { return mCurrent == state; }
  // SYN_RCVD, FIN_WAIT_1, CLOSING and LAST_ACK wait for a bare acknowledgement.
  bool isAllowAckActive() const;

  // The printed name of a machine index; std::out_of_range outside 0 to 10.
  static const std::string& getState(int index);
  static TCPConnectionState Reported(MachineState state);

 private:
  struct Pending {
    Event event;
    const TCPDecoder* decoder;
  };
  // True when a row handled the event (or its guard refused it).
  bool dispatch(Internal in, Event event, const TCPDecoder* decoder);
  void noTransition(Event event, int state);

  StateMachineOwner& mOwner;
  TCPRole mRole;
  int mAllowedLines = AllowedUnexpectedEventLines;
  MachineState mCurrent = MachineState::CLOSED;
  std::deque<Pending> mQueue;
  bool mProcessing = false;
};

}  // namespace TCP
}  // namespace Stack
}  // namespace Calverin
