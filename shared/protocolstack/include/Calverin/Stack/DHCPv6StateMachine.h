#pragma once

#include <Calverin/Logging/LogHelper.h>
#include <Calverin/Stack/Internal.h>
#include <Calverin/Stack/OwnedMachine.h>
#include <Calverin/Stack/StateMachineEngine.h>

#include <exception>
#include <string>
#include <tuple>
#include <type_traits>

namespace Calverin {
namespace Stack {

class DHCPv6Protocol;

// The DHCPv6 client's sequence of exchanges: Solicit, Request, bound, Renew at T1, rebinding
// at T2 (which sends nothing) and Release, with a state of its own for the wait for the
// Release's answer. It keeps no data: its events carry nothing, its actions are calls of
// the client, and it writes no line for a transition, only for an event it refuses.
namespace DHCPv6 {

struct INIT {};
struct SELECTING {};
struct REQUESTING {};
struct BOUND {};
struct RENEWING {};
struct REBINDING {};
struct RELEASING {};

namespace Flags {
// Active exactly while the machine is BOUND: only a lease in force can be released.
struct AllowRelease {};
}  // namespace Flags

template <int N>
struct event {};
using AcquireEvent = event<0>;
using AdvertiseEvent = event<1>;
using ReplyEvent = event<2>;
using RenewTimeEvent = event<3>;
using RebindTimeEvent = event<4>;
using ReleaseEvent = event<5>;
using ReleaseOnDestroyEvent = event<6>;
using ReleaseReplyEvent = event<7>;

// The table over a client class P with the six steps the actions call.
template <typename P>
struct BasicDHCPv6StateMachineFront {
  using States = std::tuple<INIT, SELECTING, REQUESTING, BOUND, RENEWING, REBINDING, RELEASING>;
  static constexpr bool LogsTransitions = false;

  CALVERIN_MACHINE_STEP(StartSolicit, startSolicit);
  CALVERIN_MACHINE_STEP(StartRequest, startRequest);
  CALVERIN_MACHINE_STEP(BindToIp, bind);
  CALVERIN_MACHINE_STEP(StartRenew, startRenew);
  CALVERIN_MACHINE_STEP(StartRebind, startRebind);
  // Sends the Release; the answer to it needs nothing more than the change of state.
  struct ReleaseIp {
    template <typename M>
    void operator()(const ReleaseReplyEvent&, M&) const {}
    template <typename Event, typename M>
    void operator()(const Event&, M& machine) const {
      machine.mProtocol->startRelease(Internal());
    }
  };

  template <typename From, typename Event, typename To, typename Action>
  using Row = Machine::Row<From, Event, To, Action>;
  using Transitions = std::tuple<Row<INIT, AcquireEvent, SELECTING, StartSolicit>,
                                 Row<SELECTING, AdvertiseEvent, REQUESTING, StartRequest>,
                                 Row<REQUESTING, ReplyEvent, BOUND, BindToIp>,
                                 Row<BOUND, RenewTimeEvent, RENEWING, StartRenew>,
                                 Row<BOUND, ReleaseEvent, RELEASING, ReleaseIp>,
                                 Row<BOUND, ReleaseOnDestroyEvent, INIT, ReleaseIp>,
                                 Row<RENEWING, ReplyEvent, BOUND, BindToIp>,
                                 Row<RENEWING, RebindTimeEvent, REBINDING, StartRebind>,
                                 Row<REBINDING, ReplyEvent, BOUND, BindToIp>,
                                 Row<RELEASING, ReleaseReplyEvent, INIT, ReleaseIp>>;

  explicit BasicDHCPv6StateMachineFront(P* protocol) : mProtocol(protocol) {}

  // "INIT" ... "RELEASING" for 0 to 6.
  static const std::string& getState(int state) {
    static const std::string names[] = {"INIT", "SELECTING", "REQUESTING", "BOUND", "RENEWING", "REBINDING",
                                        "RELEASING"};
    return names[state];
  }

  template <typename Event, typename M>
  void no_transition(const Event&, M&, int state) {
    if (!Logging::Detail::IsAllowed(Logging::ERROR)) return;
    FV_LOG(ERROR) << Machine::Refusal<Event>(getState(state), state);
  }

  // A failed step leaves the machine where it was; the step has said what went wrong.
  template <typename Event, typename M>
  void exception_caught(const Event&, M&, const std::exception&) {}

  P* mProtocol;
};

using DHCPv6StateMachineFront = BasicDHCPv6StateMachineFront<DHCPv6Protocol>;
using DHCPv6StateMachineBack = Machine::Engine<DHCPv6StateMachineFront>;

// The client's one machine, owned here and built in INIT.
template <typename P>
using BasicStateMachineWrapper = Machine::Owned<BasicDHCPv6StateMachineFront<P>>;
using StateMachineWrapper = BasicStateMachineWrapper<DHCPv6Protocol>;

// The only ways into the machine; a reset enters INIT without a line and the queue stays.
using Machine::ProcessEvent;
using Machine::ResetStatemachine;
template <typename Flag, typename Front>
bool IsFlagActive(const Machine::Engine<Front>& machine) {
  if constexpr (std::is_same<Flag, Flags::AllowRelease>::value)
    return machine.template is_flag_active<BOUND>();
  else
    return machine.template is_flag_active<Flag>();
}
template <typename Front>
auto GetDHCPv6Protocol(Machine::Engine<Front>& machine) {
  return machine.mProtocol;
}

}  // namespace DHCPv6
}  // namespace Stack
}  // namespace Calverin
