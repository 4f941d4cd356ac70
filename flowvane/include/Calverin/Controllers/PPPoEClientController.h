#pragma once

#include <Calverin/Controllers/Controller.h>

#include <functional>
#include <future>
#include <memory>
#include <string>

namespace Calverin {
class FlowvanePortController;

namespace Stack {
class PPPoEDiscoveryProtocol;
}

// A port's PPPoE client as clients see it: the service name to ask for, the start of
// discovery with the PPP link on top, the status of the port's one discovery and the end of
// the session. Every client object of a port drives the port's one discovery layer, which
// runs once in the port's life. RPC thread only; start returns at once.
class PPPoEClientController : public Controller<PPPoEClientController> {
 public:
  using Completion = std::function<void(std::future<int>)>;

  static PPPoEClientController& Create(FlowvanePortController& parent);

  // Any text, the empty one included (it asks for any service).
  void setServiceName(const std::string& name);
  // IncompleteConfig "ServiceName" without a name, unlogged, and Scheduler::Stopped: both at
  // once, without calling the completion. Otherwise the completion runs once on the stack
  // thread with the session id once a network protocol is up, or the failure
  // (AlreadyStarted, DiscoveryTimeout, LinkEstablishmentTimeout; Scheduler::Stopped when the
  // port goes first).
  void start(const Completion& completion);
  // SessionUnavailable (logged) before a session was discovered.
  int getSessionId() const;
  // The discovery state, 0 to 4.
  int getStatus() const;
  // Starts the close of the session (PADT after the sessions above it) and waits for that.
  void terminate();
  void do_finalize() override;

  Stack::PPPoEDiscoveryProtocol& getDiscoveryProtocol() const;
  ~PPPoEClientController() override;

  class Impl;

 private:
  friend class Controller<FlowvanePortController>;
  explicit PPPoEClientController(FlowvanePortController& parent);
  std::shared_ptr<Impl> mImpl;
};

}  // namespace Calverin
