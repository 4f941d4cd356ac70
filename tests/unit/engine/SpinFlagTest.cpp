#include <Calverin/Engine/SpinFlag.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

namespace Calverin {
namespace {

TEST(SpinFlag, ReportsWhetherAnotherThreadWaitedForIt) {
  SpinFlag flag;
  flag.lock();
  EXPECT_FALSE(flag.unlock_reporting_waiters());
  EXPECT_FALSE(flag.is_locked());

  flag.lock();
  std::atomic<bool> acquired{false};
  std::thread waiter([&] {
    flag.lock();
    acquired = true;
    flag.unlock();
  });
  // Long enough for the waiter to find the flag taken; it cannot get in meanwhile.
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  EXPECT_FALSE(acquired);
  EXPECT_TRUE(flag.unlock_reporting_waiters());
  waiter.join();
  EXPECT_TRUE(acquired);
  EXPECT_FALSE(flag.is_locked());
  EXPECT_TRUE(flag.try_lock());
  EXPECT_FALSE(flag.try_lock());
  flag.unlock();
}

}  // namespace
}  // namespace Calverin
