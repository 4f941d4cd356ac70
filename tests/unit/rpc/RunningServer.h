#pragma once

// What the RPC server tests share: an exception mapper and a server listening on its own
// thread (the RPC thread) on a free loopback port until the test ends it.
#include <Calverin/RPC/Exception.h>
#include <Calverin/RPC/Server.h>

#include <boost/asio/ip/tcp.hpp>
#include <boost/system/system_error.hpp>

#include <chrono>
#include <exception>
#include <string>
#include <thread>

namespace Calverin {
namespace Testing {

struct RPCTag {};

class RPCTestError : public RPC::Exception {
 public:
  explicit RPCTestError(const std::string& m) : RPC::Exception(m) { appendName("TestError"); }
};

inline void RPCTestMapper() {
  try {
    throw;
  } catch (const RPC::Exception&) {
    throw;
  } catch (const std::exception& e) {
    throw RPCTestError(e.what());
  } catch (...) {
    throw RPCTestError("");
  }
}

inline unsigned short FreeLoopbackPort() {
  boost::asio::io_context io;
  boost::asio::ip::tcp::acceptor probe(io, boost::asio::ip::tcp::endpoint(boost::asio::ip::tcp::v4(), 0));
  return probe.local_endpoint().port();
}

class RunningServer {
 public:
  explicit RunningServer(RPC::Server& server) : mServer(server), mPort(FreeLoopbackPort()) {
    mServer.setExceptionMapper(&RPCTestMapper);
    mThread = std::thread([this] { mServer.listen(mPort); });
    mRpcThread = mThread.get_id();
  }
  ~RunningServer() { end(); }
  RunningServer(const RunningServer&) = delete;
  RunningServer& operator=(const RunningServer&) = delete;

  // Stops the server on its own thread and waits for the thread; once only.
  void end() {
    if (!mThread.joinable()) return;
    mServer.post_task([this] { mServer.stop(); });
    mThread.join();
  }
  unsigned short port() const { return mPort; }
  std::thread::id rpcThread() const { return mRpcThread; }

  boost::asio::ip::tcp::socket connect(boost::asio::io_context& io) {
    for (int attempt = 0;; ++attempt) {
      boost::asio::ip::tcp::socket socket(io);
      boost::system::error_code error;
      socket.connect(boost::asio::ip::tcp::endpoint(boost::asio::ip::address_v4::loopback(), mPort), error);
      if (!error) return socket;
      if (attempt > 500) throw boost::system::system_error(error);
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
  }

 private:
  RPC::Server& mServer;
  unsigned short mPort;
  std::thread mThread;
  std::thread::id mRpcThread;
};

// True once condition() holds, polled every 10 ms for up to tries times.
template <typename F>
bool Eventually(F condition, int tries = 1000) {
  for (int i = 0; i < tries; ++i) {
    if (condition()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return false;
}

}  // namespace Testing
}  // namespace Calverin
