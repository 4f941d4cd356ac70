#pragma once

#include <Calverin/Stack/StateMachineEngine.h>

#include <memory>
#include <utility>

namespace Calverin {
namespace Stack {
namespace Machine {

// A client's one machine over the front end Front, built in the initial state without a
// log line. It lives on the heap, so the machine stays where it is when its owner moves.
template <typename Front>
class Owned {
 public:
  using Back = Engine<Front>;

  template <typename... Args>
  explicit Owned(Args&&... args) : mBack(std::make_unique<Back>(std::forward<Args>(args)...)) {}

  Back& get() { return *mBack; }
  const Back& get() const { return *mBack; }

 private:
  std::unique_ptr<Back> mBack;
};

}  // namespace Machine
}  // namespace Stack
}  // namespace Calverin
