#pragma once

#include <Calverin/Logging/LogHelper.h>
#include <Calverin/Stack/Internal.h>
#include <Calverin/Stack/OwnedMachine.h>
#include <Calverin/Stack/StateMachineEngine.h>

#include <exception>
#include <string>
#include <tuple>

namespace Calverin {
namespace Stack {

class DHCPProtocol;

// The DHCPv4 client's sequence of exchanges (RFC 2131 figure 5, without INIT-REBOOT): which
// exchange starts on an offer, an acknowledgement, a negative acknowledgement, a lease timer
// or a release, and which arrivals the current state ignores. A NAK of the selecting REQUEST
// starts over from INIT (RFC 2131 4.4.1) as one of a renewal or rebinding does. It keeps no data: its events
// carry nothing and its actions are calls of the client.
namespace DHCP {

struct INIT {};
struct SELECTING {};
struct REQUESTING {};
struct BOUND {};
struct RENEWING {};
struct REBINDING {};

template <int N>
struct event {};
using AcquireEvent = event<0>;
using OfferEvent = event<1>;
using AckEvent = event<2>;
using RenewTimeEvent = event<3>;
using RebindTimeEvent = event<4>;
using NakEvent = event<5>;
using ReleaseEvent = event<6>;

// The table over a client class P with the seven steps the actions call.
template <typename P>
struct BasicDHCPStateMachineFront {
  using States = std::tuple<INIT, SELECTING, REQUESTING, BOUND, RENEWING, REBINDING>;

  CALVERIN_MACHINE_STEP(StartDiscover, startDiscover);
  CALVERIN_MACHINE_STEP(StartRequest, startRequest);
  CALVERIN_MACHINE_STEP(BindToIp, bind);
  CALVERIN_MACHINE_STEP(RenewIp, startRenew);
  CALVERIN_MACHINE_STEP(RebindIp, startRebind);
  CALVERIN_MACHINE_STEP(HaltNetwork, haltNetwork);
  CALVERIN_MACHINE_STEP(ReleaseIp, startRelease);

  template <typename From, typename Event, typename To, typename Action>
  using Row = Machine::Row<From, Event, To, Action>;
  using Transitions = std::tuple<Row<INIT, AcquireEvent, SELECTING, StartDiscover>,
                                 Row<SELECTING, OfferEvent, REQUESTING, StartRequest>,
                                 Row<REQUESTING, AckEvent, BOUND, BindToIp>,
                                 Row<REQUESTING, NakEvent, INIT, HaltNetwork>,
                                 Row<BOUND, RenewTimeEvent, RENEWING, RenewIp>,
                                 Row<BOUND, ReleaseEvent, INIT, ReleaseIp>,
                                 Row<RENEWING, AckEvent, BOUND, BindToIp>,
                                 Row<RENEWING, RebindTimeEvent, REBINDING, RebindIp>,
                                 Row<RENEWING, NakEvent, INIT, HaltNetwork>,
                                 Row<REBINDING, AckEvent, BOUND, BindToIp>,
                                 Row<REBINDING, NakEvent, INIT, HaltNetwork>>;

  explicit BasicDHCPStateMachineFront(P* protocol) : mProtocol(protocol) {}

  // "INIT" ... "REBINDING" for 0 to 5.
  static const std::string& getState(int state) {
    static const std::string names[] = {"INIT", "SELECTING", "REQUESTING", "BOUND", "RENEWING", "REBINDING"};
    return names[state];
  }

  template <typename Event, typename M>
  void no_transition(const Event&, M&, int state) {
    FV_LOG(INFO) << Machine::Refusal<Event>(getState(state), state);
  }

  template <typename Event, typename M>
  void exception_caught(const Event&, M&, const std::exception& e) {
    FV_LOG(ERROR) << "State machine caught exception: " << e.what();
  }

  P* mProtocol;
};

using DHCPStateMachineFront = BasicDHCPStateMachineFront<DHCPProtocol>;
using DHCPStateMachineBack = Machine::Engine<DHCPStateMachineFront>;

// The client's one machine, owned here and built in INIT without a log line.
using StateMachineWrapper = Machine::Owned<DHCPStateMachineFront>;

// The only ways into the machine.
using Machine::ProcessEvent;
using Machine::ResetStatemachine;
template <typename State>
bool IsFlagActive(const DHCPStateMachineBack& machine) {
  return machine.is_flag_active<State>();
}
inline DHCPProtocol* GetDHCPProtocol(DHCPStateMachineBack& machine) { return machine.mProtocol; }

}  // namespace DHCP
}  // namespace Stack
}  // namespace Calverin
