#pragma once

namespace Calverin {
namespace RPC {

// Runs every 100 ms on the RPC thread. Held by plain pointer: whoever adds a
// listener removes it before the listener is destroyed.
class TimerTickListener {
 public:
  virtual void onTimerTick() = 0;

 protected:
  ~TimerTickListener() = default;
};

}  // namespace RPC
}  // namespace Calverin
