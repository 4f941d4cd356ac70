#pragma once

#include <Calverin/Controllers/Controller.h>
#include <Calverin/Stack/DHCPProtocolConfig.h>

#include <chrono>
#include <functional>
#include <future>
#include <memory>

namespace Calverin {

class FlowvanePortController;

namespace Stack {
class DHCPProtocol;
}

// A port's DHCPv4 client as clients see it: its retransmission settings, the acquisition of
// a lease (which then configures the port's IPv4 layer) and its release. The client layer,
// with its settings and lease, is found or made once per port over the port's UDP layer on
// IPv4 and stays with the port: every controller of the port drives the same one. Settings
// are read and written from the RPC thread without waiting for the stack; perform and
// release return at once, their work runs on the port's stack thread.
class DHCPv4SessionController : public Controller<DHCPv4SessionController> {
 public:
  using Completion = std::function<void(std::future<void>)>;

  // ProtocolNotRegistered "IPv4Protocol" on a port without IPv4 layer; Scheduler::Stopped.
  static DHCPv4SessionController& Create(FlowvanePortController& parent);

  // Touch it on the port's stack thread only.
  Stack::DHCPProtocol& getDHCPProtocol();

  Stack::DHCPRetransmissionPolicy getRetransmissionPolicy() const;
  void setRetransmissionPolicy(Stack::DHCPRetransmissionPolicy policy);
  std::chrono::nanoseconds getInitialDiscoverTimeout() const;
  void setInitialDiscoverTimeout(std::chrono::nanoseconds timeout);
  int getMaximumDiscoverRetries() const;
  void setMaximumDiscoverRetries(int retries);
  std::chrono::nanoseconds getInitialRequestTimeout() const;
  void setInitialRequestTimeout(std::chrono::nanoseconds timeout);
  int getMaximumRequestRetries() const;
  void setMaximumRequestRetries(int retries);
  bool getReleaseEnabled() const;
  void setReleaseEnabled(bool enabled);
  bool getBroadcastEnabled() const;
  void setBroadcastEnabled(bool enabled);

  // Starts or joins the port's acquisition and returns at once. The completion runs once,
  // on the stack thread: ready once the lease has configured the IPv4 layer, else with the
  // failure (DHCPTimeout, IncompleteConfig for an all-zero MAC, ...). When the port's stack
  // goes first it completes with Scheduler::Stopped.
  void perform(const Completion& completion);
  // Hands the release of the lease to the stack thread and returns at once.
  void release();
  // Releases the lease, waiting for it, when release is enabled; never throws.
  void do_finalize() override;

  ~DHCPv4SessionController() override;

  class Impl;

 private:
  friend class Controller<FlowvanePortController>;
  explicit DHCPv4SessionController(FlowvanePortController& parent);

  std::unique_ptr<Impl> mImpl;
};

}  // namespace Calverin
