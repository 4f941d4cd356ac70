/*
 * Keeps a client session's clean-up callbacks and timer tick listeners. cleanup runs the clean-ups
 * last-added first, one per cleanupNext call, logging and swallowing any exception so that the
 * rest still run. tick calls every listener added for this session.
 */
#include <Calverin/RPC/ClientSession.h>

#include <Calverin/Logging/LogHelper.h>
#include <Calverin/Logging/LogText.h>

#include <exception>

namespace Calverin {
namespace RPC {

ClientSession::~ClientSession() { FV_LOG(TRACE) << "Destroying RPC::ClientSession"; }

void ClientSession::addCleanup(const std::function<void()>& cleanup) { mCleanups.push_back(cleanup); }

void ClientSession::addTimerTickListener(TimerTickListener& listener) { mTimerTickListeners.insert(&listener); }

void ClientSession::removeTimerTickListener(TimerTickListener& listener) { mTimerTickListeners.erase(&listener); }

void ClientSession::cleanup() {
  FV_LOG(TRACE) << "RPC::ClientSession::cleanup";
  while (cleanupNext()) {
  }
  FV_LOG(TRACE) << "RPC::ClientSession::cleanup finished";
}

// Returns whether clean-ups remain after running the last one, so one that a clean-up adds while
// it runs is run by the same cleanup loop.
bool ClientSession::cleanupNext() {
  if (mCleanups.empty()) return false;
  // Moved out first: a clean-up may add another one while it runs.
  std::function<void()> last = std::move(mCleanups.back());
  mCleanups.pop_back();
  try {
    // An empty function is popped and skipped.
    if (last) last();
  } catch (const std::exception& e) {
    FV_LOG(WARNING) << "Exception caught during session cleanup: " << Logging::LogText(e.what());
  } catch (...) {
    FV_LOG(WARNING) << "Exception caught during session cleanup: unknown exception";
  }
  return !mCleanups.empty();
}

void ClientSession::tick() {
  for (TimerTickListener* listener : mTimerTickListeners) listener->onTimerTick();
}

}  // namespace RPC
}  // namespace Calverin
