/*
 * Gives controllers access to a port's IGMP layer. On construction, in one stack step, it finds
 * the layer entered under IPv4 protocol 2 or makes and enters one. It then keeps a reference that
 * child controllers, such as the info and member session controllers, take from getIGMPProtocol.
 */
#include <Calverin/Controllers/IGMPController.h>

#include <Calverin/Controllers/FlowvanePortController.h>
#include <Calverin/Controllers/RunOnStack.h>
#include <Calverin/Stack/IGMPProtocol.h>
#include <Calverin/Stack/IPProtNum.h>
#include <Calverin/Stack/IPv4Protocol.h>
#include <Calverin/Stack/ProtocolStack.h>

namespace Calverin {

class IGMPController::Impl {
 public:
  explicit Impl(Stack::ProtocolStack& stack) : mStack(stack), mIGMP(GetIGMPProtocol(stack)) {}

  // The port's IGMP layer, entered under (IPv4, protocol 2); made and registered when missing.
  static Stack::IGMPProtocol& GetIGMPProtocol(Stack::ProtocolStack& stack) {
    // Lookup and registration run together in one blocking stack step.
    return *RunOnStack(stack, [&stack](Stack::Internal in) {
      auto& ipv4 = const_cast<Stack::IPv4Protocol&>(stack.getProtocol<Stack::IPv4Protocol>(in));
      const auto number = static_cast<unsigned int>(Stack::IPProtNum::IGMP);
      if (Stack::Protocol* found = stack.findRegistered<Stack::IPv4Protocol>(number))
        return static_cast<Stack::IGMPProtocol*>(found);
      auto igmp = std::make_shared<Stack::IGMPProtocol>(in, ipv4);
      stack.enter<Stack::IPv4Protocol>(igmp, number);
      return igmp.get();
    });
  }

  Stack::ProtocolStack& mStack;
  Stack::IGMPProtocol& mIGMP;
};

// The port takes ownership as a child, and the returned reference points into the object the port
// now holds.
IGMPController& IGMPController::Create(FlowvanePortController& port) {
  auto controller = std::make_shared<IGMPController>(port);
  IGMPController& made = *controller;
  port.addChild(std::move(controller));
  return made;
}

// Construction blocks on the port's stack thread while the layer is found or made.
IGMPController::IGMPController(AbstractController& port)
    : Controller<IGMPController>(port), mImpl(std::make_unique<Impl>(port.getProtocolStack())) {}

IGMPController::~IGMPController() = default;

// The reference is fixed at construction.
Stack::IGMPProtocol& IGMPController::getIGMPProtocol() const { return mImpl->mIGMP; }

}  // namespace Calverin
