#pragma once

#include "json_server/ServerLimits.h"

#include <boost/asio/io_context.hpp>

#include <memory>
#include <mutex>

namespace Calverin {
namespace Json {

class MessageServer;

// The daemon's TCP server for test devices. start() runs its event loop on the calling
// thread (the daemon's "Heartbeats" thread); stop() and is_running() may be called
// from any other thread.
class Server {
 public:
  // Registers the heartbeat field handlers.
  Server();
  virtual ~Server();

  Server(const Server&) = delete;
  Server& operator=(const Server&) = delete;

  // Listens on the port and serves until stopped or out of work. A listening socket that
  // cannot be set up throws boost::system::system_error naming the failed step.
  void start(unsigned short port);
  void stop();
  // Takes effect with the next start.
  void setLimits(const ServerLimits& limits);
  // False once the loop has been stopped or ran out of work; true before start.
  bool is_running() const;

 private:
  boost::asio::io_context mLoop;
  // Guards mMessageServer and mLoopThreadActive: the listener is released by the loop
  // thread while it runs the loop, and by stop() otherwise.
  mutable std::mutex mMutex;
  std::unique_ptr<MessageServer> mMessageServer;
  bool mLoopThreadActive = false;
  ServerLimits mLimits;
};

}  // namespace Json
}  // namespace Calverin
