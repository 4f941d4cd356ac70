#pragma once

#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>

#include <pthread.h>
#include <sched.h>

#include <cstddef>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace Calverin {
namespace RPC {
namespace MessageProtocol {

// The threads that take a large batch of requests off the RPC thread before and after its
// commands run: decoding the requests, and writing the replies. Each thread runs an event loop
// of its own; a connection hands its batches to one of them for its whole life, so the work of
// one connection runs in order.
//
// One more thread inflates the compressed requests too large to inflate on the RPC thread, for
// all connections, one request at a time: however many such requests arrive together, only one
// output of the decompression bound is held at once.
//
// The threads start with the first use and take the CPU affinity that the creating thread had
// when this object was made: a program that pins its RPC thread to one core afterwards does
// not pin this work to the same core.
class BatchThreads {
 public:
  // `count` 0: one thread per two processors, from one to four.
  explicit BatchThreads(std::size_t count = 0);
  ~BatchThreads();

  BatchThreads(const BatchThreads&) = delete;
  BatchThreads& operator=(const BatchThreads&) = delete;

  // The processors the threads may run on, instead of the creating thread's (before they start).
  void setAffinity(const cpu_set_t& processors);
  // The loop for the next connection (round robin); starts the threads.
  boost::asio::io_context& next();
  // The loop that inflates large compressed requests (one for all connections); starts the threads.
  boost::asio::io_context& inflateLoop();
  // Lets the threads finish what their loops hold, and joins them.
  void stop();

 private:
  struct Loop {
    boost::asio::io_context io{1};
    boost::asio::executor_work_guard<boost::asio::io_context::executor_type> work{io.get_executor()};
    std::thread thread;
  };

  void start();
  void run(Loop& loop, const std::string& name);

  std::vector<std::unique_ptr<Loop>> mLoops;
  Loop mInflate;
  std::size_t mNext = 0;
  bool mStarted = false;
  bool mHaveAffinity = false;
  cpu_set_t mAffinity;
};

}  // namespace MessageProtocol
}  // namespace RPC
}  // namespace Calverin
