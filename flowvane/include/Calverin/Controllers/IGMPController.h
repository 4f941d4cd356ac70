#pragma once

#include <Calverin/Controllers/Controller.h>

#include <memory>

namespace Calverin {

class FlowvanePortController;

namespace Stack {
class IGMPProtocol;
}

// The IGMP host function of one traffic port as clients see it. It binds to the port's
// IGMP layer, making it on the port's IPv4 layer when the port has none yet; every IGMP
// controller of the port shares that layer, which stays with the port's stack. The
// memberships, protocol counters and group-address member counters stand below it.
class IGMPController : public Controller<IGMPController> {
 public:
  // Constructs the controller under the port, which then holds the only reference.
  static IGMPController& Create(FlowvanePortController& port);

  // Blocks until the port's stack thread has found or made the layer: Scheduler::Stopped,
  // ProtocolNotRegistered without an IPv4 layer, "Protocol already registered" when
  // protocol 2 is taken by another layer. The parent is the port controller (or, in tests,
  // any node whose tree answers for a protocol stack).
  explicit IGMPController(AbstractController& port);
  ~IGMPController() override;

  // Touched only on the port's stack thread.
  Stack::IGMPProtocol& getIGMPProtocol() const;

  void do_finalize() override {}

  class Impl;

 private:
  std::unique_ptr<Impl> mImpl;
};

}  // namespace Calverin
