#pragma once

#include <Calverin/Stack/Exception.h>
#include <Calverin/Stack/ProtocolStack.h>
#include <Calverin/Stack/Scheduler.h>

#include <utility>

namespace Calverin {

// One External step of a controller: refused with Scheduler::Stopped on a stopped stack,
// else f(Internal) runs on the port's stack thread while the caller waits without a time
// limit; f's result is returned and its failure rethrown unchanged.
template <typename F>
auto RunOnStack(const Stack::ProtocolStack& stack, F&& f) {
  if (stack.getScheduler().stopped()) CALVERIN_STACK_THROW0(Stack::Scheduler::Stopped);
  return stack.getScheduler().do_dispatch(std::forward<F>(f)).get();
}

}  // namespace Calverin
