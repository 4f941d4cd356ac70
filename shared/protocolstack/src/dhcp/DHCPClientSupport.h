#pragma once

// What the DHCPv4 and the DHCPv6 client do alike: how they enter the stack, send one
// message, run their timed steps, call back whoever waits and guard the steps that may
// throw. Each client keeps its own texts; these only carry them.
#include <Calverin/Logging/LogHelper.h>
#include <Calverin/Stack/Internal.h>
#include <Calverin/Stack/ProtocolStack.h>
#include <Calverin/Stack/RetransmissionTimer.h>
#include <Calverin/Stack/Scheduler.h>
#include <Calverin/Stack/TaskClock.h>
#include <Calverin/Stack/UDPProtocol.h>
#include <Calverin/Time/Nanoseconds.h>

#include <chrono>
#include <cstdint>
#include <exception>
#include <memory>
#include <vector>

namespace Calverin {
namespace Stack {

class Packet;
class UDPSession;

namespace DHCPClient {

// Runs f; what it throws becomes an ERROR line: `what` and the exception's text.
template <typename F>
void Guarded(const char* what, F f) {
  try {
    f();
  } catch (const std::exception& e) {
    FV_LOG(ERROR) << what << e.what();
  }
}

// Pushes the message into the session opened for it and closes the session again unless
// something else holds it, also when the push throws.
void PushOnce(Internal in, UDPSession& session, Packet& packet);

// Fixed: the same wait every time; exponential: randomised waits that double. Any other
// value leaves the flags as they are.
void ApplyRetransmissionPolicy(Time::RetransmissionPolicy& flags, std::uint8_t policy);

// Makes the client over the UDP layer, registers it for its port and enters it in the stack.
template <typename Client>
std::shared_ptr<Client> Create(Internal in, UDPProtocol& udp, std::uint16_t port) {
  auto client = std::make_shared<Client>(in, udp);
  udp.registerProtocol(in, port, *client);
  udp.mStack.enter<UDPProtocol>(client, port);
  return client;
}

// Runs f(Internal) on the stack thread and hands back its result; throws Scheduler::Stopped
// once the stack no longer runs.
template <typename F>
auto CallOnStack(const Scheduler& scheduler, F f) {
  if (scheduler.stopped()) throw Scheduler::Stopped();
  return scheduler.do_dispatch(std::move(f)).get();
}

// Hands f(client, Internal) to the stack thread and returns at once; nothing runs when the
// client has gone by then.
template <typename Client, typename F>
void DispatchToStack(const Scheduler& scheduler, std::weak_ptr<Client> weak, F f) {
  if (scheduler.stopped()) throw Scheduler::Stopped();
  scheduler.dispatchImpl([weak, f](Internal in) {
    if (const auto self = weak.lock()) f(*self, in);
  });
}

// Runs step(client, Internal) at now + delay, if the client still exists and its state
// machine is then in State; what the step throws is logged after `what`.
template <typename State, typename Client, typename F>
void RunLater(TaskClock& clock, std::weak_ptr<Client> weak, std::chrono::nanoseconds delay, const char* what,
              F step) {
  clock.runAt(clock.now() + delay, [weak, what, step](Internal in) {
    const std::shared_ptr<Client> self = weak.lock();
    if (!self || !self->getStateMachine().template is_flag_active<State>()) return;
    Guarded(what, [&] { step(*self, in); });
  });
}

// Calls each waiting callback once with outcome(); the list is emptied first, so a callback
// that waits again waits for the next outcome.
template <typename Callback, typename Outcome>
void CallEach(Internal in, std::vector<Callback>& waiting, const char* what, const Outcome& outcome) {
  std::vector<Callback> callbacks;
  callbacks.swap(waiting);
  for (const Callback& callback : callbacks) Guarded(what, [&] { callback(in, outcome()); });
}

}  // namespace DHCPClient
}  // namespace Stack
}  // namespace Calverin
