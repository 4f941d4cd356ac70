#include <Calverin/Engine/ThreadScheduling.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <fstream>
#include <string>
#include <thread>

#include <sched.h>
#include <sys/resource.h>

namespace Calverin {
namespace {

// The calling thread's "se.slice" from the scheduler's account, -1 where it is not shown.
long long SliceOfThisThread() {
  std::ifstream in("/proc/thread-self/sched");
  std::string line;
  while (std::getline(in, line)) {
    if (line.rfind("se.slice", 0) != 0) continue;
    const std::size_t colon = line.find(':');
    if (colon != std::string::npos) return std::stoll(line.substr(colon + 1));
  }
  return -1;
}

// The calling thread's scheduling policy from the scheduler's account.
int PolicyOfThisThread() { return sched_getscheduler(0); }

TEST(ThreadSchedulingTest, ShortSliceThenBatchThreadWithTheDefaultSliceKeepingTheNiceness) {
  long long before = 0, shortened = 0, batch = 0;
  int nice = -100, niceAfterBatch = -100, policy = -1;
  std::thread([&] {
    ASSERT_EQ(0, setpriority(PRIO_PROCESS, 0, 5));  // this thread only
    before = SliceOfThisThread();
    RequestShortTimeSlice();
    shortened = SliceOfThisThread();
    nice = getpriority(PRIO_PROCESS, 0);
    // A thread made by one with a short slice inherits it; a batch thread gives it up.
    BecomeBatchThread();
    batch = SliceOfThisThread();
    policy = PolicyOfThisThread();
    niceAfterBatch = getpriority(PRIO_PROCESS, 0);
  }).join();
  EXPECT_EQ(5, nice);
  EXPECT_EQ(5, niceAfterBatch);
  EXPECT_EQ(SCHED_BATCH, policy);
  if (before < 0) GTEST_SKIP() << "the kernel does not show time slices";
  if (shortened == before && before != 100000) GTEST_SKIP() << "the kernel has no custom slices for normal threads";
  EXPECT_EQ(100000, shortened);
  EXPECT_EQ(before, batch);
}

}  // namespace
}  // namespace Calverin
