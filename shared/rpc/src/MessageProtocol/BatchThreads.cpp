/*
 * Runs a set of worker event loops, each on its own named thread, plus one separate loop used for
 * inflating. The threads start on the first call to next() or inflateLoop() unless start() was
 * called before. next() hands out the worker loops in turn. Every thread takes the CPU affinity
 * read from the building thread, or the one given to setAffinity before the start. stop(), which
 * the destructor also runs, resets each loop's work member and then joins the threads, so queued
 * handlers run first.
 */
#include <Calverin/RPC/MessageProtocol/BatchThreads.h>

#include <Calverin/Logging/LogHelper.h>

#include <algorithm>
#include <exception>
#include <string>

namespace Calverin {
namespace RPC {
namespace MessageProtocol {

namespace {

// Half the hardware threads, kept within 1 to 4. For example, 16 reported threads give 4, 3 give
// 1, and a report of 0 counts as 1.
std::size_t DefaultCount() {
  const std::size_t processors = std::max(1u, std::thread::hardware_concurrency());
  return std::min<std::size_t>(4, std::max<std::size_t>(1, processors / 2));
}

}  // namespace

BatchThreads::BatchThreads(std::size_t count) {
  if (count == 0) count = DefaultCount();
  for (std::size_t i = 0; i < count; ++i) mLoops.push_back(std::make_unique<Loop>());
  CPU_ZERO(&mAffinity);
  mHaveAffinity = pthread_getaffinity_np(pthread_self(), sizeof mAffinity, &mAffinity) == 0;
}

BatchThreads::~BatchThreads() { stop(); }

void BatchThreads::setAffinity(const cpu_set_t& processors) {
  // After the start, or for an empty set, the call is ignored and the affinity read in the
  // constructor stays.
  if (mStarted || CPU_COUNT(&processors) == 0) return;
  mAffinity = processors;
  mHaveAffinity = true;
}

void BatchThreads::start() {
  mStarted = true;
  for (std::size_t i = 0; i < mLoops.size(); ++i) run(*mLoops[i], "RPC-Batch[" + std::to_string(i) + "]");
  run(mInflate, "RPC-Inflate");
}

void BatchThreads::run(Loop& loop, const std::string& name) {
  loop.thread = std::thread([this, &loop, name] {
    if (mHaveAffinity) pthread_setaffinity_np(pthread_self(), sizeof mAffinity, &mAffinity);
    pthread_setname_np(pthread_self(), name.c_str());
    // When io.run() throws, the error is logged and the same loop runs again. The thread ends only
    // when run() returns normally.
    for (;;) {
      try {
        loop.io.run();
        return;
      } catch (const std::exception& e) {
        // One batch's failure must not take the other connections' work down.
        FV_LOG(ERROR) << "RPC: batch thread: " << e.what();
      }
    }
  });
}

boost::asio::io_context& BatchThreads::next() {
  if (!mStarted) start();
  boost::asio::io_context& io = mLoops[mNext]->io;
  // Round robin: with 3 loops, the calls return loops 0, 1, 2, 0, and so on.
  mNext = (mNext + 1) % mLoops.size();
  return io;
}

boost::asio::io_context& BatchThreads::inflateLoop() {
  if (!mStarted) start();
  return mInflate.io;
}

void BatchThreads::stop() {
  // Whatever is queued runs to its end: replies handed over before a stop still leave.
  for (auto& loop : mLoops) loop->work.reset();
  mInflate.work.reset();
  for (auto& loop : mLoops) {
    if (loop->thread.joinable()) loop->thread.join();
  }
  if (mInflate.thread.joinable()) mInflate.thread.join();
}

}  // namespace MessageProtocol
}  // namespace RPC
}  // namespace Calverin
