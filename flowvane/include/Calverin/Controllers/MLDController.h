#pragma once

#include <Calverin/Controllers/Controller.h>

#include <memory>

namespace Calverin {

class FlowvanePortController;

namespace Stack {
class MLDProtocol;
}

// The MLD listener function of one traffic port as clients see it. It binds to the MLD layer
// that the port's IPv6 layer holds; every MLD object of the port shares it, and it stays with
// the IPv6 layer when the object goes. Listener sessions and counters stand below it.
class MLDController : public Controller<MLDController> {
 public:
  // Constructs the object under the port, which then holds the only reference.
  static MLDController& Create(FlowvanePortController& port);

  // Blocks until the port's stack thread has found the layer: Scheduler::Stopped, or
  // ProtocolNotRegistered "IPv6Protocol" without an IPv6 layer. The parent is the port
  // controller (or, in tests, any node whose tree answers for a protocol stack).
  explicit MLDController(AbstractController& port);
  ~MLDController() override;

  // Touched only on the port's stack thread.
  Stack::MLDProtocol& getMLDProtocol() const;

  void do_finalize() override {}

  class Impl;

 private:
  std::unique_ptr<Impl> mImpl;
};

}  // namespace Calverin
