/*
 * Owns the event loop and the device listener. start creates a MessageServer on the loop under the
 * mutex and runs the loop on the calling thread; when the loop returns or throws, the listener is
 * released there. stop may run on another thread: it stops the loop, and releases the listener
 * itself only when no thread is running the loop.
 */
#include "json_server/Server.h"

#include "json_server/HeartbeatHandlers.h"
#include "json_server/MessageServer.h"

#include <Calverin/Logging/LogHelper.h>

namespace Calverin {
namespace Json {

Server::Server() { registerHeartbeatHandlers(); }

void Server::setLimits(const ServerLimits& limits) {
  std::lock_guard<std::mutex> lock(mMutex);
  mLimits = limits;
}

Server::~Server() {
  stop();
  std::lock_guard<std::mutex> lock(mMutex);
  mMessageServer.reset();
}

void Server::start(unsigned short port) {
  {
    std::lock_guard<std::mutex> lock(mMutex);
    // Limits are copied into the listener here, so a later setLimits does not reach it.
    mMessageServer.reset(new MessageServer(mLoop, port, mLimits));
    mLoopThreadActive = true;
  }
  FV_LOG(INFO) << "Serving devices on TCP port " << port;
  struct Release {
    Server& server;
    ~Release() {
      std::lock_guard<std::mutex> lock(server.mMutex);
      server.mMessageServer.reset();
      server.mLoopThreadActive = false;
    }
  } release{*this};
  mLoop.run();
}

void Server::stop() {
  std::lock_guard<std::mutex> lock(mMutex);
  if (!mLoop.stopped()) mLoop.stop();
  // While a thread runs the loop, a handler there may still use the acceptor.
  if (!mLoopThreadActive) mMessageServer.reset();
}

bool Server::is_running() const { return !mLoop.stopped(); }

}  // namespace Json
}  // namespace Calverin
