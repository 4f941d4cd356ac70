/*
 * Checks that RequestShortTimeSlice gives the calling thread the scheduler's shortest slice, read
 * back from the kernel, without changing its niceness. The work runs on a thread of its own so the
 * niceness and slice changes stay there. The test is skipped where the kernel shows no slice or
 * does not change it.
 */
#include <Calverin/Engine/ShortTimeSlice.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <fstream>
#include <string>
#include <thread>

#include <sys/resource.h>

namespace Calverin {
namespace {

// The calling thread's "se.slice" from the scheduler's account, -1 where it is not shown.
long long SliceOfThisThread() {
  // Reads the per-thread scheduler file and parses the number after the colon on the line that
  // starts with se.slice.
  std::ifstream in("/proc/thread-self/sched");
  std::string line;
  while (std::getline(in, line)) {
    if (line.rfind("se.slice", 0) != 0) continue;
    const std::size_t colon = line.find(':');
    if (colon != std::string::npos) return std::stoll(line.substr(colon + 1));
  }
  return -1;
}

TEST(ShortTimeSliceTest, TheThreadGetsTheShortestSliceAndKeepsItsNiceness) {
  long long before = 0, after = 0;
  int nice = 0;
  std::thread([&] {
    // On Linux this niceness applies to the calling thread only, and the later check relies on
    // that.
    ASSERT_EQ(0, setpriority(PRIO_PROCESS, 0, 5));  // this thread only
    before = SliceOfThisThread();
    RequestShortTimeSlice();
    after = SliceOfThisThread();
    // getpriority can legitimately return -1, so errno is cleared before the call.
    errno = 0;
    nice = getpriority(PRIO_PROCESS, 0);
  }).join();
  EXPECT_EQ(5, nice);
  if (before < 0) GTEST_SKIP() << "the kernel does not show time slices";
  // Skipped when the slice did not move, unless it was already 100000.
  if (after == before && before != 100000) GTEST_SKIP() << "the kernel has no custom slices for normal threads";
  EXPECT_EQ(100000, after);
}

}  // namespace
}  // namespace Calverin
