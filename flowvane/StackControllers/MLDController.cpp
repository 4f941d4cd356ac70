/*
 * Gives child controllers the MLD layer of the port's IPv6 protocol. The layer is looked up once,
 * on the stack thread, when the controller is built, and its reference is kept for the
 * controller's life.
 */
#include <Calverin/Controllers/MLDController.h>

#include <Calverin/Controllers/FlowvanePortController.h>
#include <Calverin/Controllers/RunOnStack.h>
#include <Calverin/Stack/IPv6Protocol.h>
#include <Calverin/Stack/MLDProtocol.h>
#include <Calverin/Stack/ProtocolStack.h>

namespace Calverin {

class MLDController::Impl {
 public:
  explicit Impl(Stack::ProtocolStack& stack) : mStack(stack), mMLD(GetMLDProtocol(stack)) {}

  static Stack::MLDProtocol& GetMLDProtocol(Stack::ProtocolStack& stack) {
    // The step returns a pointer so that the result can be carried back. The pointer is
    // dereferenced on the calling thread.
    return *RunOnStack(stack, [&stack](Stack::Internal in) {
      auto& ipv6 = const_cast<Stack::IPv6Protocol&>(stack.getProtocol<Stack::IPv6Protocol>(in));
      return &ipv6.getMLD(in);
    });
  }

  Stack::ProtocolStack& mStack;
  Stack::MLDProtocol& mMLD;
};

// The port takes shared ownership, and the caller gets a reference.
MLDController& MLDController::Create(FlowvanePortController& port) {
  auto controller = std::make_shared<MLDController>(port);
  MLDController& made = *controller;
  port.addChild(std::move(controller));
  return made;
}

MLDController::MLDController(AbstractController& port)
    : Controller<MLDController>(port), mImpl(std::make_unique<Impl>(port.getProtocolStack())) {}

MLDController::~MLDController() = default;

Stack::MLDProtocol& MLDController::getMLDProtocol() const { return mImpl->mMLD; }

}  // namespace Calverin
