#pragma once

#include <Calverin/RPC/Server.h>

#include <boost/asio/io_context.hpp>

#include <chrono>
#include <functional>
#include <thread>

namespace Calverin {
namespace Testing {

// Polls `done` (with the RPC loop running posted tasks) for up to a generous time. A test
// without a listening server plays its RPC thread so: schedules rearm through it.
inline bool WaitFor(RPC::Server& server, const std::function<bool()>& done,
                    std::chrono::milliseconds limit = std::chrono::seconds(20)) {
  const auto end = std::chrono::steady_clock::now() + limit;
  while (!done()) {
    if (std::chrono::steady_clock::now() > end) return false;
    server.getIOContext().restart();
    server.getIOContext().poll();
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return true;
}

// Runs the RPC loop's posted tasks for `duration`.
inline void RunFor(RPC::Server& server, std::chrono::milliseconds duration) {
  WaitFor(server, [] { return false; }, duration);
}

}  // namespace Testing
}  // namespace Calverin
