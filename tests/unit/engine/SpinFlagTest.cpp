#include <Calverin/Engine/LetWaiterIn.h>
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

// The transmit thread gives way after a pass in which a controller waited for a lock of its
// queue. On a shared core the controller takes the lock and leaves again while the transmit
// thread is off the core: giving way must end once it has been in, not only while it holds
// the lock (else every controller call cost a shared core's transmit thread the whole bound).
TEST(SpinFlag, GivingWayEndsOnceTheWaiterHasBeenInEvenIfItLeftAgain) {
  SpinFlag lock;
  SpinFlag bigLock;
  bigLock.lock();
  lock.lock();
  const std::uint32_t takings = lock.getTakings() + bigLock.getTakings();
  std::thread waiter([&] {
    lock.lock();
    lock.unlock();
  });
  std::this_thread::sleep_for(std::chrono::milliseconds(50));  // the waiter finds it taken
  const bool waited = lock.unlock_reporting_waiters();
  bigLock.unlock();
  waiter.join();  // been and gone
  EXPECT_TRUE(waited);
  EXPECT_FALSE(lock.is_locked());
  EXPECT_TRUE(LetWaiterIn(lock, bigLock, takings));

  // Either lock counts, and try_lock as well as lock.
  const std::uint32_t before = lock.getTakings() + bigLock.getTakings();
  ASSERT_TRUE(bigLock.try_lock());
  bigLock.unlock();
  EXPECT_TRUE(LetWaiterIn(lock, bigLock, before));

  // Nobody came: the bound ends it.
  EXPECT_FALSE(LetWaiterIn(lock, bigLock, lock.getTakings() + bigLock.getTakings()));
}

}  // namespace
}  // namespace Calverin
