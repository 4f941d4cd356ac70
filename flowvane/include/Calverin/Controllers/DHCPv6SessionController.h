#pragma once

#include <Calverin/Controllers/Controller.h>
#include <Calverin/Stack/DHCPv6ProtocolConfig.h>

#include <chrono>
#include <functional>
#include <future>
#include <memory>

namespace Calverin {

class FlowvanePortController;

namespace Stack {
class DHCPv6Protocol;
}

// A port's DHCPv6 client as clients see it: the retransmission settings of each message,
// the policy, the acquisition of an address (which the client itself adds to the port's
// IPv6 layer) and its release. The client layer, with its settings and lease, is found or
// made once per port over the port's UDP layer on IPv6 and stays with the port: every
// controller of the port drives the same one. Settings are read and written from the RPC
// thread without waiting for the stack; perform and release return at once, their work
// runs on the port's stack thread.
class DHCPv6SessionController : public Controller<DHCPv6SessionController> {
 public:
  using Completion = std::function<void(std::future<void>)>;

  // ProtocolNotRegistered "IPv6Protocol" on a port without IPv6 layer; Scheduler::Stopped.
  static DHCPv6SessionController& Create(FlowvanePortController& parent);

  // Touch it on the port's stack thread only.
  Stack::DHCPv6Protocol& getDHCPv6Protocol();

#define CALVERIN_DHCPV6_TIMERS(MESSAGE)                                   \
  std::chrono::nanoseconds get##MESSAGE##InitialTimeout() const;          \
  void set##MESSAGE##InitialTimeout(std::chrono::nanoseconds timeout);    \
  std::chrono::nanoseconds get##MESSAGE##MaxTimeout() const;              \
  void set##MESSAGE##MaxTimeout(std::chrono::nanoseconds timeout);        \
  int get##MESSAGE##MaxRetries() const;                                   \
  void set##MESSAGE##MaxRetries(int retries);                             \
  std::chrono::nanoseconds get##MESSAGE##MaxDuration() const;             \
  void set##MESSAGE##MaxDuration(std::chrono::nanoseconds duration);
  CALVERIN_DHCPV6_TIMERS(Solicit)
  CALVERIN_DHCPV6_TIMERS(Request)
  CALVERIN_DHCPV6_TIMERS(Confirm)
  CALVERIN_DHCPV6_TIMERS(Renew)
  CALVERIN_DHCPV6_TIMERS(Inform)
#undef CALVERIN_DHCPV6_TIMERS

  Stack::DHCPv6RetransmissionPolicy getRetransmissionPolicy() const;
  void setRetransmissionPolicy(Stack::DHCPv6RetransmissionPolicy policy);
  bool getReleaseEnabled() const;
  void setReleaseEnabled(bool enabled);

  // Throws IncompleteConfig while the port's MAC address is all zero (nothing is sent), else
  // returns at once: once the IPv6 layer's router discovery has ended (either way) the
  // client runs or joins the exchange. The completion runs once, on the stack thread: ready
  // once the address has passed duplicate-address detection, else with the failure
  // (DHCPv6Timeout, DuplicateAddressDetected, ...); with Scheduler::Stopped when the port's
  // stack or this controller goes first.
  void perform(const Completion& completion);
  // Hands the release of the lease to the stack thread and returns at once.
  void release();
  // Sends one Release, waiting for it to go but not for the answer, when release is
  // enabled and the client is bound; never throws.
  void do_finalize() override;

  ~DHCPv6SessionController() override;

  class Impl;

 private:
  friend class Controller<FlowvanePortController>;
  explicit DHCPv6SessionController(FlowvanePortController& parent);

  std::unique_ptr<Impl> mImpl;
};

}  // namespace Calverin
