#include <Calverin/Engine/LetWaiterIn.h>
#include <Calverin/Engine/SpinFlag.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <thread>

namespace Calverin {
namespace {

using namespace std::chrono_literals;

// Holds `flag` on a thread of its own from construction until release().
struct OtherHolder {
  explicit OtherHolder(SpinFlag& flag) : thread([&] {
    flag.lock();
    held = true;
    while (!go) std::this_thread::yield();
    flag.unlock();
  }) {
    while (!held) std::this_thread::yield();
  }
  ~OtherHolder() { release(); }
  void release() {
    go = true;
    if (thread.joinable()) thread.join();
  }
  std::atomic<bool> held{false};
  std::atomic<bool> go{false};
  std::thread thread;
};

// What a holder's release reports: only a thread waiting in lock() at that moment. A holder
// that had itself waited for the flag is no waiter once it holds it (else a transmit thread
// that found a controller in its lock gave way to nobody, for the whole bound, after its pass).
TEST(SpinFlag, ReleaseReportsOnlyAThreadThatWaitsInLock) {
  struct Case {
    const char* what;
    std::function<void(SpinFlag&)> take;  // takes the flag, leaves whatever else the case needs
    bool reported;
  };
  std::thread waiter;
  std::atomic<bool> waiterIn{false};
  const Case cases[] = {
      {"nobody came", [](SpinFlag& flag) { flag.lock(); }, false},
      {"taken by try_lock", [](SpinFlag& flag) { ASSERT_TRUE(flag.try_lock()); }, false},
      {"the holder waited for another holder first",
       [](SpinFlag& flag) {
         OtherHolder other(flag);
         std::thread release([&] {
           std::this_thread::sleep_for(50ms);  // the holder finds the flag taken
           other.release();
         });
         flag.lock();
         release.join();
       },
       false},
      {"another thread's try_lock failed meanwhile",
       [](SpinFlag& flag) {
         flag.lock();
         std::thread([&] { EXPECT_FALSE(flag.try_lock()); }).join();
       },
       false},
      {"another thread waits in lock()",
       [&](SpinFlag& flag) {
         flag.lock();
         waiter = std::thread([&] {
           flag.lock();
           waiterIn = true;
           flag.unlock();
         });
         std::this_thread::sleep_for(200ms);  // long enough for the waiter to find it taken
         EXPECT_FALSE(waiterIn);
       },
       true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    SpinFlag flag;
    c.take(flag);
    EXPECT_TRUE(flag.is_locked());
    EXPECT_EQ(flag.unlock_reporting_waiters(), c.reported);
    if (waiter.joinable()) {
      waiter.join();
      EXPECT_TRUE(waiterIn);
    }
    EXPECT_FALSE(flag.is_locked());
    EXPECT_TRUE(flag.try_lock());
    EXPECT_FALSE(flag.unlock_reporting_waiters());
  }
}

// A packet thread that gives way after its pass stops as soon as a thread has come for either
// lock of its queue: one that took it and left again (on a shared core the controller mostly
// does its work while the packet thread is off the core), took it by try_lock, or tried and
// gave up. Only when nobody comes does the bound end it. Each case answers the count of visits
// at the packet thread's release, and its visit is over before the packet thread looks, so
// that the first look must see it.
TEST(SpinFlag, GivingWayEndsAtTheFirstVisitOrAtTheBound) {
  using Visits = std::function<std::uint32_t(SpinFlag & lock, SpinFlag & bigLock)>;
  const auto count = [](SpinFlag& lock, SpinFlag& bigLock) { return lock.getVisits() + bigLock.getVisits(); };
  struct Case {
    const char* what;
    Visits visit;
    bool visited;
  };
  // The count at the release, then `visit` on a thread of its own, over before the look.
  const auto visitedBy = [&](std::function<void(SpinFlag & lock, SpinFlag & bigLock)> visit) -> Visits {
    return [&count, visit](SpinFlag& lock, SpinFlag& bigLock) {
      const std::uint32_t visits = count(lock, bigLock);
      std::thread(visit, std::ref(lock), std::ref(bigLock)).join();
      return visits;
    };
  };
  const Case cases[] = {
      {"takes the lock and leaves",
       visitedBy([](SpinFlag& lock, SpinFlag&) { std::lock_guard<SpinFlag> guard(lock); }), true},
      {"takes the big lock and leaves",
       visitedBy([](SpinFlag&, SpinFlag& bigLock) { std::lock_guard<SpinFlag> guard(bigLock); }), true},
      {"try_lock succeeds", visitedBy([](SpinFlag& lock, SpinFlag&) {
         ASSERT_TRUE(lock.try_lock());
         lock.unlock();
       }),
       true},
      {"try_lock fails and gives up",
       [&](SpinFlag& lock, SpinFlag& bigLock) {
         OtherHolder other(bigLock);  // what makes the try fail
         const std::uint32_t visits = count(lock, bigLock);
         std::thread([&] { EXPECT_FALSE(bigLock.try_lock()); }).join();
         other.release();  // a release is no visit: only the try moved the count
         EXPECT_EQ(count(lock, bigLock), visits + 1);
         return visits;
       },
       true},
      {"never comes", [&](SpinFlag& lock, SpinFlag& bigLock) { return count(lock, bigLock); }, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    SpinFlag lock;
    SpinFlag bigLock;
    const std::uint32_t visits = c.visit(lock, bigLock);
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(LetWaiterIn(lock, bigLock, visits), c.visited);
    if (!c.visited) {
      EXPECT_GE(std::chrono::steady_clock::now() - start, 20ms);
    }
  }
}

}  // namespace
}  // namespace Calverin
