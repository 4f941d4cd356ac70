/*
 * Creates a layer that is both protocol and session, and is its own lower session. It has empty
 * push, pop and close functions and no header bytes, and is entered in the stack under key 0.
 */
#include <Calverin/Stack/L1Protocol.h>
#include <Calverin/Stack/ProtocolStack.h>

#include <typeindex>

namespace Calverin {
namespace Stack {

L1Protocol::L1Protocol(Internal internal, PrivateTag, ProtocolStack& stack)
    : Protocol(stack, PopFunction()),
      Session(internal, stack, *this, &typeid(L1Protocol), PushFunction(), CloseFunction(), 0) {}

std::shared_ptr<L1Protocol> L1Protocol::Create(Internal internal, ProtocolStack& stack) {
  auto layer = std::make_shared<L1Protocol>(internal, PrivateTag(), stack);
  stack.enter<L1Protocol>(layer, 0);
  return layer;
}

}  // namespace Stack
}  // namespace Calverin
