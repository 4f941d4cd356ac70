#pragma once

#include <Calverin/RPC/TimerTickListener.h>

#include <functional>
#include <unordered_set>
#include <vector>

namespace Calverin {
namespace RPC {

// One client connection's state: what to undo when the client goes, and the
// listeners that tick only while it is connected.
class ClientSession {
 public:
  ClientSession() = default;
  // Drops both lists without running anything.
  virtual ~ClientSession();

  ClientSession(const ClientSession&) = delete;
  ClientSession& operator=(const ClientSession&) = delete;

  void addCleanup(const std::function<void()>& cleanup);
  void addTimerTickListener(TimerTickListener& listener);
  void removeTimerTickListener(TimerTickListener& listener);

  // Runs the clean-ups newest first, each once; one that throws is logged and skipped.
  void cleanup();
  // Runs the newest clean-up alone (logged and skipped when it throws); true while more
  // remain. The server runs a closed session's clean-ups this way, one per turn of its
  // loop, so that other clients are served in between.
  bool cleanupNext();
  // Ticks this session's listeners.
  void tick();

 private:
  std::vector<std::function<void()>> mCleanups;
  std::unordered_set<TimerTickListener*> mTimerTickListeners;
};

}  // namespace RPC
}  // namespace Calverin
