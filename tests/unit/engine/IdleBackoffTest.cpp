#include <Calverin/Engine/IdleBackoff.h>
#include <Calverin/Engine/ThreadWaker.h>

#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <thread>

namespace Calverin {
namespace {

constexpr int64_t kMinute = 60000000000;

// Sleeps on the waker in a thread of its own; the future is ready when the sleep ended.
std::future<void> SleepInThread(ThreadWaker& waker, uint32_t epoch) {
  return std::async(std::launch::async, [&waker, epoch] { waker.sleep(epoch, kMinute); });
}

TEST(ThreadWakerTest, NotifyEndsASleepAndOneBeforeItPreventsIt) {
  ThreadWaker waker;
  const uint32_t stale = waker.epoch();
  waker.notify();  // work handed over after the sleeper looked: it must not sleep
  EXPECT_EQ(std::future_status::ready, SleepInThread(waker, stale).wait_for(std::chrono::seconds(10)));

  auto sleeping = SleepInThread(waker, waker.epoch());
  std::this_thread::sleep_for(std::chrono::milliseconds(50));  // asleep by now, most likely
  waker.notify();  // one that comes before the sleep ends it just as well
  EXPECT_EQ(std::future_status::ready, sleeping.wait_for(std::chrono::seconds(10)));
  EXPECT_EQ(2u, waker.getSleeps());
}

TEST(IdleBackoffTest, PollsThenYieldsThenSleepsWhenEnabled) {
  ThreadWaker waker;
  IdleBackoff off(false, true);
  for (int i = 0; i < 1000; ++i) off.onIdle(waker, waker.epoch(), 1000);
  EXPECT_EQ(0u, waker.getSleeps());

  IdleBackoff on(true, true);
  const unsigned waiting = IdleBackoff::kPollingPasses + IdleBackoff::kYieldingPasses;
  for (unsigned i = 0; i < waiting; ++i) on.onIdle(waker, waker.epoch(), 1000);
  EXPECT_EQ(0u, waker.getSleeps());
  on.onIdle(waker, waker.epoch(), 1000);
  on.onIdle(waker, waker.epoch(), 1000);
  EXPECT_EQ(2u, waker.getSleeps());
  on.onIdle(waker, waker.epoch(), 0);  // work is due: no sleep
  EXPECT_EQ(2u, waker.getSleeps());
  on.onWork();
  on.onIdle(waker, waker.epoch(), 1000);
  EXPECT_EQ(2u, waker.getSleeps());
}

TEST(IdleBackoffTest, ANotifiedThreadWithNothingDueSoonSleepsAtOnce) {
  const int64_t farOff = 10 * IdleBackoff::kFirstSleep;
  ThreadWaker waker;
  IdleBackoff unannounced(true, false);
  unannounced.onIdle(waker, waker.epoch(), farOff);
  EXPECT_EQ(0u, waker.getSleeps());  // it polls first: frames may come unannounced

  IdleBackoff notified(true, true);
  notified.onIdle(waker, waker.epoch(), farOff);
  EXPECT_EQ(1u, waker.getSleeps());
  notified.onWork();
  notified.onIdle(waker, waker.epoch(), farOff);
  EXPECT_EQ(2u, waker.getSleeps());
  notified.onIdle(waker, waker.epoch(), IdleBackoff::kFirstSleep);  // work due within a sleep: it polls
  notified.onIdle(waker, waker.epoch(), 0);                          // work due now: it polls
  EXPECT_EQ(2u, waker.getSleeps());
}

TEST(IdleBackoffTest, AnInactiveNotifiedThreadSleepsOnItsWaker) {
  ThreadWaker waker;
  IdleBackoff(false, true).onInactive(waker, waker.epoch(), 1000);
  IdleBackoff(true, false).onInactive(waker, waker.epoch(), 1000);
  EXPECT_EQ(0u, waker.getSleeps());
  IdleBackoff(true, true).onInactive(waker, waker.epoch(), 1000);
  EXPECT_EQ(1u, waker.getSleeps());
}

}  // namespace
}  // namespace Calverin
