#pragma once

namespace Calverin {

class FlowvanePortController;

namespace Stack {
class ProtocolStack;
}

// What every client-visible feature object of the port server offers: its teardown and
// the way to the traffic port it belongs to. Always inherited as a virtual base.
class ControllerInterface {
 public:
  virtual ~ControllerInterface() {}
  // Finalises this node and everything below it, then releases the node.
  virtual void destroy() noexcept = 0;
  virtual const Stack::ProtocolStack& getProtocolStack() const = 0;
  virtual Stack::ProtocolStack& getProtocolStack() = 0;
  virtual const FlowvanePortController& getFlowvanePortController() const = 0;
  virtual FlowvanePortController& getFlowvanePortController() = 0;
};

}  // namespace Calverin
