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

// A peer may ask for a flow of years and go at once: the pending end of its time limit must
// not hold the session's memory for that long.
TEST(MultiSessionTimeLimit, AFlowThatEndsEarlyLeavesNoMemoryBehind) {
  TCPTestBed bed;
  int live = 0;
  bed.run([&](Internal in) {
    TCPOptions options;
    options.mLocalPort = 80;
    RecordingServer& server = bed.listen(in, options);
    Segment syn;
    syn.destinationPort = 80;
    syn.seq = 1000;
    syn.flags = TCPFlagSYN;
    bed.fromPeer(in, syn);
    ASSERT_EQ(server.mSessions.size(), 1u);
    auto session = std::allocate_shared<HTTPMultiSession>(CountingAllocator<HTTPMultiSession>(live), in,
                                                          server.mSessions.front());
    const std::string request = "GET /random?time=31536000&size=0 HTTP/1.1\r\nHost: 10.0.0.1:80\r\n\r\n";
    session->do_write(in, reinterpret_cast<const std::uint8_t*>(request.data()), request.size(),
                      std::chrono::system_clock::now());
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
