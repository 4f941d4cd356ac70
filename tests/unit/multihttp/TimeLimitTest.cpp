#include "Applications/HTTP/HTTPMultiSession.h"

#include "TCPTestBed.h"

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <string>
#include <thread>

using namespace Calverin;
using namespace Calverin::Stack;
using namespace Calverin::Testing;

namespace {

// Counts the blocks it holds, so that a test sees when a shared object's memory is given back.
template <typename T>
struct CountingAllocator {
  using value_type = T;
  explicit CountingAllocator(int& live) : mLive(&live) {}
  template <typename U>
  CountingAllocator(const CountingAllocator<U>& other) : mLive(other.mLive) {}
  T* allocate(std::size_t n) {
    ++*mLive;
    return std::allocator<T>().allocate(n);
  }
  void deallocate(T* p, std::size_t n) {
    --*mLive;
    std::allocator<T>().deallocate(p, n);
  }
  template <typename U>
  bool operator==(const CountingAllocator<U>& other) const { return mLive == other.mLive; }
  template <typename U>
  bool operator!=(const CountingAllocator<U>& other) const { return mLive != other.mLive; }
  int* mLive;
};

}  // namespace

namespace {

// A server-role session of a connection the peer opened to port 80, made with `allocator`.
template <typename Allocator>
std::shared_ptr<HTTPMultiSession> ServerSession(Internal in, TCPTestBed& bed, const Allocator& allocator) {
  TCPOptions options;
  options.mLocalPort = 80;
  RecordingServer& server = bed.listen(in, options);
  Segment syn;
  syn.destinationPort = 80;
  syn.seq = 1000;
  syn.flags = TCPFlagSYN;
  bed.fromPeer(in, syn);
  if (server.mSessions.size() != 1) return nullptr;
  return std::allocate_shared<HTTPMultiSession>(allocator, in, server.mSessions.front());
}

void Request(Internal in, HTTPMultiSession& session, const std::string& location) {
  const std::string request = "GET " + location + " HTTP/1.1\r\nHost: 10.0.0.1:80\r\n\r\n";
  session.do_write(in, reinterpret_cast<const std::uint8_t*>(request.data()), request.size(),
                   std::chrono::system_clock::now());
}

}  // namespace

// A peer may ask for a flow of years and go at once: the pending end of its time limit must
// not hold the session's memory for that long.
TEST(MultiSessionTimeLimit, AFlowThatEndsEarlyLeavesNoMemoryBehind) {
  TCPTestBed bed;
  int live = 0;
  bed.run([&](Internal in) {
    auto session = ServerSession(in, bed, CountingAllocator<HTTPMultiSession>(live));
    ASSERT_TRUE(session);
    Request(in, *session, "/random?time=31536000&size=0");
    EXPECT_EQ(session->getTimeLimit(), 31536000000000000);
    session->finalize(in);
  });
  EXPECT_EQ(CountedObject<HTTPMultiSession>::sCounter.getCount(), 0);
  for (int i = 0; i < 300 && live != 0; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
    bed.run([](Internal) {});
  }
  EXPECT_EQ(live, 0);
}

// Waiting in steps still ends the flow when its time is up, also past the first step.
TEST(MultiSessionTimeLimit, ALimitBeyondOneStepStillEndsTheFlow) {
  TCPTestBed bed;
  std::shared_ptr<HTTPMultiSession> session;
  bed.run([&](Internal in) {
    session = ServerSession(in, bed, std::allocator<HTTPMultiSession>());
    ASSERT_TRUE(session);
    Request(in, *session, "/random?time=1.2");
    EXPECT_FALSE(session->mEndOfData);
  });
  ASSERT_TRUE(session);
  bool ended = false;
  for (int i = 0; i < 1000 && !ended; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
    bed.run([&](Internal) { ended = session->mEndOfData; });
  }
  EXPECT_TRUE(ended);
  bed.run([&](Internal in) {
    EXPECT_EQ(session->do_size(in), 0u);
    session->finalize(in);
    session.reset();
  });
}
