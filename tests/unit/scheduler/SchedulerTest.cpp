#include "WorkerPools.h"

#include <Calverin/Stack/Packet.h>
#include <Calverin/Stack/PacketBufferFactory.h>
#include <Calverin/Stack/PacketBuffer_Default.h>
#include <Calverin/Stack/Scheduler.h>

#include <LogCapture.h>
#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <stdexcept>
#include <thread>
#include <utility>
#include <vector>

using namespace Calverin::Stack;
using namespace SchedulerTesting;
using Calverin::Testing::LogCapture;
using std::chrono::milliseconds;
using Clock = std::chrono::steady_clock;

namespace {

constexpr auto kWait = std::chrono::seconds(20);

// Waits for everything given to `s` so far to have run.
void Drain(const Scheduler& s) {
  auto f = s.do_dispatch([](Internal) {});
  Get(f, kWait);
}

std::vector<std::string> MaxTaskLines(const LogCapture& capture) {
  std::vector<std::string> out;
  for (const auto& t : capture.texts())
    if (t.rfind("Scheduler: mMaxTasksSize=", 0) == 0) out.push_back(t);
  return out;
}

}  // namespace

TEST(SchedulerWorkers, NamedStackAndPinnedAsConfigured) {
  std::vector<Scheduler> schedulers;
  std::vector<bool> seen(3, false);
  // Round robin reaches every worker of pool 0 within three schedulers.
  for (int i = 0; i < 3; ++i) schedulers.emplace_back(0);
  for (const auto& s : schedulers) {
    auto tid = s.do_dispatch([](Internal) { return ThreadId(); });
    const long id = Get(tid, kWait);
    const int index = s.getWorkerIndex();
    ASSERT_GE(index, 0);
    ASSERT_LT(index, 3);
    seen[index] = true;
    EXPECT_EQ(TaskField(id, "Name"), "Stack");
    const std::string affinity = TaskField(id, "Cpus_allowed_list");
    if (index < 2) {
      EXPECT_EQ(affinity, std::to_string(Layout().pinnedCores[index])) << "worker " << index;
    } else {
      EXPECT_EQ(affinity, Layout().inheritedAffinity) << "a worker pinned to core 5000 keeps its affinity";
    }
  }
  EXPECT_EQ(seen, std::vector<bool>(3, true));
}

TEST(SchedulerWorkers, EmptyPoolUsesOneUnpinnedDefaultWorker) {
  Scheduler a(1), b(1);
  EXPECT_EQ(a.getWorkerIndex(), 0);
  auto ta = a.do_dispatch([](Internal) { return ThreadId(); });
  auto tb = b.do_dispatch([](Internal) { return ThreadId(); });
  const long id = Get(ta, kWait);
  EXPECT_EQ(id, Get(tb, kWait));
  EXPECT_EQ(TaskField(id, "Name"), "Stack");
  EXPECT_EQ(TaskField(id, "Cpus_allowed_list"), Layout().inheritedAffinity);
}

TEST(SchedulerWorkers, RoundRobinOverThePool) {
  std::vector<Scheduler> s;
  for (int i = 0; i < 4; ++i) s.emplace_back(0);
  const int first = s[0].getWorkerIndex();
  for (int i = 1; i < 4; ++i) EXPECT_EQ(s[i].getWorkerIndex(), (first + i) % 3);
}

TEST(SchedulerWorkers, PoolNumbersOutsideZeroAndOneAreRefused) {
  EXPECT_THROW(Scheduler(2), std::out_of_range);
  EXPECT_THROW(Scheduler(-1), std::out_of_range);
  EXPECT_THROW(Scheduler::GetWorkerPoolConfig(-1), std::out_of_range);
  EXPECT_THROW(Scheduler::GetWorkerPoolConfig(2), std::out_of_range);
}

TEST(SchedulerQueue, TasksOfOneSchedulerNeverOverlapAndKeepTheirOrder) {
  Scheduler s(0);
  std::atomic<int> running{0};
  std::atomic<bool> overlapped{false};
  std::vector<std::vector<int>> seen(4);  // touched on the worker only
  std::vector<std::thread> producers;
  for (int p = 0; p < 4; ++p) {
    producers.emplace_back([&, p] {
      for (int i = 0; i < 500; ++i) {
        s.dispatchImpl([&, p, i](Internal) {
          if (running.fetch_add(1) != 0) overlapped = true;
          seen[p].push_back(i);
          running.fetch_sub(1);
        });
      }
    });
  }
  for (auto& t : producers) t.join();
  Drain(s);
  EXPECT_FALSE(overlapped);
  for (const auto& v : seen) {
    ASSERT_EQ(v.size(), 500u);
    for (int i = 0; i < 500; ++i) EXPECT_EQ(v[i], i);
  }
}

TEST(SchedulerQueue, PendingTasksRunAsOneBatchAndNewOnesInTheNext) {
  Scheduler blocker(1);
  Drain(blocker);
  Scheduler s(1);
  LogCapture capture(Calverin::Logging::INFO);
  std::vector<std::string> order;
  std::promise<void> lateRan;
  {
    WorkerBlock block(blocker);
    for (int i = 0; i < 10; ++i) {
      s.dispatchImpl([&, i](Internal) {
        order.push_back("t" + std::to_string(i));
        if (i == 0) {
          s.dispatchImpl([&](Internal) {
            order.push_back("late");
            lateRan.set_value();
          });
          order.push_back("t0 end");
        }
      });
    }
  }
  lateRan.get_future().wait();
  const std::vector<std::string> expected = {"t0", "t0 end", "t1", "t2", "t3", "t4", "t5",
                                             "t6", "t7",     "t8", "t9", "late"};
  EXPECT_EQ(order, expected);
  EXPECT_EQ(MaxTaskLines(capture), (std::vector<std::string>{"Scheduler: mMaxTasksSize=10"}));
}

TEST(SchedulerQueue, BatchHighWaterMarkLogsOnlyWhenMoreThanDoubled) {
  Scheduler blocker(1);
  Drain(blocker);
  Scheduler s(1);
  LogCapture capture(Calverin::Logging::INFO);
  for (int size : {1, 2, 3, 6, 7, 15}) {
    std::promise<void> batchDone;
    {
      WorkerBlock block(blocker);
      for (int i = 1; i < size; ++i) s.dispatchImpl([](Internal) {});
      s.dispatchImpl([&](Internal) { batchDone.set_value(); });
    }
    batchDone.get_future().wait();
  }
  EXPECT_EQ(MaxTaskLines(capture),
            (std::vector<std::string>{"Scheduler: mMaxTasksSize=1", "Scheduler: mMaxTasksSize=3",
                                      "Scheduler: mMaxTasksSize=7", "Scheduler: mMaxTasksSize=15"}));
  for (const auto& line : capture.lines())
    if (line.second.rfind("Scheduler: mMaxTasksSize=", 0) == 0) {
      EXPECT_EQ(line.first, Calverin::Logging::INFO);
    }
}

TEST(SchedulerQueue, ContinuationsRunRightAfterTheirTaskNewestFirst) {
  Scheduler blocker(1);
  Scheduler s(1);
  std::vector<std::string> order;
  {
    WorkerBlock block(blocker);
    s.dispatchImpl([&](Internal in) {
      order.push_back("A");
      s.postContinuationImpl(in, [&](Internal) { order.push_back("C1"); });
      s.postContinuationImpl(in, [&](Internal in2) {
        order.push_back("C2");
        s.postContinuationImpl(in2, [&](Internal) { order.push_back("C3"); });
      });
    });
    s.dispatchImpl([&](Internal) { order.push_back("B"); });
  }
  Drain(s);
  EXPECT_EQ(order, (std::vector<std::string>{"A", "C2", "C3", "C1", "B"}));
}

TEST(SchedulerQueue, FailingTasksAreLoggedAndTheBatchGoesOn) {
  Scheduler blocker(1);
  Scheduler s(1);
  LogCapture capture(Calverin::Logging::ERROR);
  std::vector<int> ran;
  {
    WorkerBlock block(blocker);
    s.dispatchImpl([](Internal) { throw std::runtime_error("boom"); });
    s.dispatchImpl([&](Internal) { ran.push_back(1); });
    s.dispatchImpl([](Internal) { throw Scheduler::Stopped(); });
    s.dispatchImpl(Scheduler::Task());
    s.dispatchImpl([&](Internal) { ran.push_back(2); });
  }
  Drain(s);
  EXPECT_EQ(ran, (std::vector<int>{1, 2}));
  const auto lines = capture.texts();
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines[0], "**************** Scheduler: Task failed with error: std::runtime_error: boom ****************");
  EXPECT_EQ(lines[1],
            "**************** Scheduler: Task failed with error: boost::bad_function_call: "
            "call to empty boost::function ****************");
}

TEST(SchedulerQueue, FuturesCarryResultsAndExceptions) {
  Scheduler s(0);
  auto value = s.do_dispatch([](Internal) { return 42; });
  EXPECT_EQ(Get(value, kWait), 42);
  auto failure = s.do_dispatch([](Internal) -> int { throw std::logic_error("bad"); });
  EXPECT_THROW(Get(failure, kWait), std::logic_error);
  auto later = s.schedule_at([](Internal) { return std::string("timed"); }, Clock::now());
  EXPECT_EQ(Get(later, kWait), "timed");
}

TEST(SchedulerQueue, BatchUsesTheSchedulersPacketFactory) {
  struct CountingFactory : PacketBufferFactory {
    std::atomic<int> made{0};
    PacketBuffer* do_create() override {
      ++made;
      return new PacketBuffer_Default;
    }
  } counting;
  Scheduler own(1), other(1);
  own.setPacketBufferFactory(counting);
  auto inBatch = own.do_dispatch([](Internal) {
    Packet p;
    p.prepend(4);
    return PacketBufferFactory::sDefaultPacketFactory;
  });
  EXPECT_EQ(Get(inBatch, kWait), &counting);
  auto outside = other.do_dispatch([](Internal) {
    Packet p;
    p.prepend(4);
    return PacketBufferFactory::sDefaultPacketFactory;
  });
  EXPECT_NE(Get(outside, kWait), &counting);
  EXPECT_EQ(counting.made.load(), 1);
}

TEST(SchedulerTimed, EqualDueTimesKeepTheirOrderAndPastOnesRunAtOnce) {
  Scheduler s(0);
  std::vector<int> order;
  const auto due = Clock::now() + milliseconds(30);
  for (int i = 0; i < 5; ++i) s.scheduleImpl([&, i](Internal) { order.push_back(i); }, due);
  auto past = s.schedule_at([&](Internal) { order.push_back(-1); }, Clock::now() - std::chrono::seconds(5));
  Get(past, kWait);
  const bool pastRanInTime = Clock::now() < due;
  auto after = s.schedule_at([](Internal) {}, due);
  Get(after, kWait);
  if (!pastRanInTime) GTEST_SKIP() << "the past task ran only after the others fell due";
  EXPECT_EQ(order, (std::vector<int>{-1, 0, 1, 2, 3, 4}));
}

TEST(SchedulerTimed, AnEarlierTaskReArmsTheTimer) {
  Scheduler s(0);
  LogCapture capture(Calverin::Logging::ERROR);
  std::atomic<bool> lateRan{false};
  s.scheduleImpl([&](Internal) { lateRan = true; }, Clock::now() + std::chrono::hours(1));
  auto early = s.schedule_at([](Internal) { return 7; }, Clock::now() + milliseconds(10));
  EXPECT_EQ(Get(early, kWait), 7);
  EXPECT_FALSE(lateRan);
  s.stopScheduler();
  EXPECT_TRUE(capture.lines().empty());
}

// Tasks scheduled well before they fall due run once each, in due order and, for equal
// due times, in the order given, whichever way their due times come.
// Scattered, and latest first (each group of tasks due before all given so far). A machine
// that held the test up until the first tasks fell due while others were still being given
// runs those at once, out of due order: then only the run once each is checked.
TEST(SchedulerTimed, ManyTasksRunOnceInDueOrder) {
  Scheduler s(0);
  LogCapture capture(Calverin::Logging::ERROR);
  constexpr int kTasks = 3000;
  const std::pair<const char*, int (*)(int)> orders[] = {
      {"scattered", [](int i) { return (i * 7919) % 1500; }},
      {"latest first", [](int i) { return 1500 - 1 - i / 10 * 5; }},
  };
  int ordersChecked = 0;
  for (const auto& [name, microsecondsAfterBase] : orders) {
    SCOPED_TRACE(name);
    std::vector<std::pair<Clock::time_point, int>> ran;  // written on the worker only
    const auto base = Clock::now() + milliseconds(200);
    std::vector<Clock::time_point> due(kTasks);
    for (int i = 0; i < kTasks; ++i) {
      due[i] = base + std::chrono::microseconds(microsecondsAfterBase(i));
      s.scheduleImpl([&ran, &due, i](Internal) { ran.emplace_back(due[i], i); }, due[i]);
    }
    const bool givenInTime = Clock::now() < base;
    auto last = s.schedule_at([](Internal) {}, base + milliseconds(2));
    Get(last, kWait);
    ASSERT_EQ(ran.size(), static_cast<size_t>(kTasks));
    std::vector<int> times(kTasks, 0);
    for (const auto& entry : ran) ++times[static_cast<size_t>(entry.second)];
    EXPECT_EQ(times, std::vector<int>(kTasks, 1));
    if (!givenInTime) continue;
    ++ordersChecked;
    for (size_t k = 1; k < ran.size(); ++k) {
      ASSERT_TRUE(ran[k - 1].first < ran[k].first ||
                  (ran[k - 1].first == ran[k].first && ran[k - 1].second < ran[k].second))
          << k;
    }
  }
  EXPECT_TRUE(capture.lines().empty());
  if (ordersChecked == 0) GTEST_SKIP() << "the tasks fell due before all were given: no order checked";
}

// A task given when it is due already runs at once, also while the timer waits for a later
// one, and also when it comes as the armed expiry falls due: nothing is lost or run twice,
// and no expiry finds the table empty.
TEST(SchedulerTimed, TasksDueAlreadyRunAtOnceBesideTheTimer) {
  Scheduler s(0);
  LogCapture capture(Calverin::Logging::ERROR);
  std::atomic<int> ran{0};
  s.scheduleImpl([&](Internal) { ran += 1000; }, Clock::now() + std::chrono::hours(1));
  for (int round = 0; round < 200; ++round) {
    const auto soon = Clock::now() + std::chrono::microseconds(round % 20 * 50);
    s.scheduleImpl([&](Internal) { ++ran; }, soon);
    std::this_thread::sleep_until(soon);
    auto now = s.schedule_at([&](Internal) { ++ran; }, Clock::now() - milliseconds(1));
    Get(now, kWait);
  }
  auto late = s.schedule_at([](Internal) {}, Clock::now() + milliseconds(5));
  Get(late, kWait);
  EXPECT_EQ(ran.load(), 400);
  s.stopScheduler();
  EXPECT_TRUE(capture.lines().empty());
}

// A task given from another thread while the worker sleeps, due before everything armed:
// setting the timer earlier leaves the worker asleep until the task falls due, and the timer
// then wakes it to run the task.
TEST(SchedulerTimed, AnEarlierTaskGivenToASleepingWorkerWakesItWhenDue) {
  Scheduler s(1);
  auto threadId = s.do_dispatch([](Internal) { return ThreadId(); });
  const long tid = Get(threadId, kWait);
  const auto switches = [tid] { return std::stol(TaskField(tid, "voluntary_ctxt_switches")); };
  s.scheduleImpl([](Internal) {}, Clock::now() + std::chrono::hours(1));
  bool asleep = false;
  for (int i = 0; i < 1000 && !asleep; ++i) {
    std::this_thread::sleep_for(milliseconds(2));
    asleep = TaskField(tid, "State") == "S";
  }
  ASSERT_TRUE(asleep);
  const long before = switches();
  const auto due = Clock::now() + milliseconds(50);
  auto ran = s.schedule_at([](Internal) { return Clock::now(); }, due);
  std::this_thread::sleep_for(milliseconds(10));
  const long whileWaiting = switches();
  const bool notDueYet = Clock::now() < due;
  EXPECT_GE(Get(ran, kWait), due);
  // Woken, the worker counts the wake-up when it sleeps again.
  bool woken = false;
  for (const auto until = Clock::now() + kWait; !woken && Clock::now() < until;) {
    std::this_thread::sleep_for(milliseconds(1));
    woken = switches() > whileWaiting;
  }
  EXPECT_TRUE(woken) << "the worker slept until the task fell due";
  if (!notDueYet) GTEST_SKIP() << "the machine held this thread up until the task fell due";
  EXPECT_EQ(whileWaiting, before) << "setting the timer earlier woke the worker";
}

TEST(SchedulerTimed, TasksOfAGoneOrStoppedSchedulerAreDroppedWhenDue) {
  Scheduler witness(0);
  std::atomic<int> ran{0};
  const auto due = Clock::now() + milliseconds(50);
  {
    Scheduler gone(0);
    gone.scheduleImpl([&](Internal) { ++ran; }, due);
  }
  Scheduler stopped(0);
  stopped.scheduleImpl([&](Internal) { ++ran; }, due);
  stopped.stopScheduler();
  const bool wentInTime = Clock::now() < due;
  // Every worker serves its due tasks in due-time order; wait past both on all three workers.
  std::vector<Scheduler> all;
  for (int i = 0; i < 3; ++i) all.emplace_back(0);
  for (auto& s : all) {
    auto f = s.schedule_at([](Internal) {}, due + milliseconds(15));
    Get(f, kWait);
  }
  // A machine that held this thread up past the due time let the tasks run before they went.
  if (!wentInTime) GTEST_SKIP() << "the schedulers went only after their tasks fell due";
  EXPECT_EQ(ran.load(), 0);
}

// Tasks of several schedulers falling due together go out in runs, one scheduler's at a time:
// each scheduler still runs its own in due order, and the scheduler whose task fell due first
// runs first.
TEST(SchedulerTimed, TasksOfSeveralSchedulersDueTogetherKeepEachOnesOrder) {
  Scheduler blocker(1);
  Scheduler a(1), b(1);
  std::vector<std::string> order;  // written on the one worker of pool 1 only
  const auto record = [&order](const char* name) { return [&order, name](Internal) { order.push_back(name); }; };
  {
    WorkerBlock block(blocker);  // everything below is due by the time the worker looks
    const auto due = Clock::now() + milliseconds(2);
    a.scheduleImpl(record("a1"), due);
    b.scheduleImpl(record("b1"), due);
    a.scheduleImpl(record("a2"), due);
    a.scheduleImpl(record("a3"), due);
    b.scheduleImpl(record("b2"), due - milliseconds(1));
    a.scheduleImpl(record("a0"), due - milliseconds(1));
    std::this_thread::sleep_until(due + milliseconds(1));
  }
  auto last = a.schedule_at([](Internal) {}, Clock::now());
  Get(last, kWait);
  Drain(b);
  EXPECT_EQ(order, (std::vector<std::string>{"b2", "b1", "a0", "a1", "a2", "a3"}));
}

// A scheduler stopped after its tasks fell due, but before the worker got to them, runs none
// of them; a scheduler beside it with tasks due at the same time runs all of its.
TEST(SchedulerTimed, StoppingWhileTasksAreDueDropsThem) {
  Scheduler blocker(1);
  Scheduler witness(1);
  std::atomic<int> stoppedRan{0}, witnessRan{0};
  std::future<void> dropped;
  auto stopped = std::make_unique<Scheduler>(1);
  std::thread stopper;
  {
    WorkerBlock block(blocker);
    const auto due = Clock::now() + milliseconds(1);
    for (int i = 0; i < 10; ++i) {
      stopped->scheduleImpl([&](Internal) { ++stoppedRan; }, due);
      witness.scheduleImpl([&](Internal) { ++witnessRan; }, due);
    }
    dropped = stopped->schedule_at([](Internal) {}, due);
    std::this_thread::sleep_until(due + milliseconds(2));
    stopper = std::thread([&stopped] { stopped->stopScheduler(); });  // waits for the worker
    while (!stopped->stopped()) std::this_thread::yield();
  }
  stopper.join();
  auto last = witness.schedule_at([](Internal) {}, Clock::now());
  Get(last, kWait);
  EXPECT_EQ(stoppedRan.load(), 0);
  EXPECT_EQ(witnessRan.load(), 10);
  EXPECT_THROW(dropped.get(), std::future_error);
}

// A timed task that schedules more from inside, while the timer waits for a task an hour
// away: one due at once, one soon (the timer is re-armed from the worker itself), and that
// one schedules the last. Each runs once, in due order, and no expiry finds the table empty.
TEST(SchedulerTimed, ATaskSchedulingMoreReArmsFromInside) {
  Scheduler s(0);
  LogCapture capture(Calverin::Logging::ERROR);
  std::vector<std::string> order;  // written on the worker only
  std::promise<void> allRan;
  s.scheduleImpl([&](Internal) { order.push_back("hour"); }, Clock::now() + std::chrono::hours(1));
  s.scheduleImpl(
      [&](Internal) {
        order.push_back("first");
        s.scheduleImpl([&](Internal) { order.push_back("due at once"); }, Clock::now() - milliseconds(1));
        s.scheduleImpl(
            [&](Internal) {
              order.push_back("soon");
              s.scheduleImpl(
                  [&](Internal) {
                    order.push_back("last");
                    allRan.set_value();
                  },
                  Clock::now() + milliseconds(1));
            },
            Clock::now() + milliseconds(5));
      },
      Clock::now() + milliseconds(5));
  ASSERT_EQ(allRan.get_future().wait_for(kWait), std::future_status::ready);
  Drain(s);
  EXPECT_EQ(order, (std::vector<std::string>{"first", "due at once", "soon", "last"}));
  s.stopScheduler();
  EXPECT_TRUE(capture.lines().empty());
}

TEST(SchedulerStop, StoppedSchedulerRefusesAndDropsWork) {
  Scheduler blocker(1);
  std::future<int> pending;
  {
    Scheduler s(1);
    std::thread stopper;
    {
      WorkerBlock block(blocker);
      pending = s.do_dispatch([](Internal) { return 1; });
      stopper = std::thread([&s] { s.stopScheduler(); });
      while (!s.stopped()) std::this_thread::yield();
    }
    stopper.join();  // returns once the strand has drained
    EXPECT_TRUE(s.stopped());
    EXPECT_THROW(s.schedule_at([](Internal) {}, Clock::now()), Scheduler::Stopped);
    bool ran = false;
    s.dispatchImpl([&](Internal) { ran = true; });
    auto dropped = s.do_dispatch([](Internal) { return 2; });
    Drain(blocker);
    EXPECT_FALSE(ran);
    s.stopScheduler();  // twice is harmless
    try {
      dropped.get();
      FAIL() << "a dropped task fulfilled its future";
    } catch (const std::future_error& e) {
      EXPECT_EQ(e.code(), std::future_errc::broken_promise);
    }
  }
  try {
    pending.get();
    FAIL() << "a task queued before the stop ran";
  } catch (const std::future_error& e) {
    EXPECT_EQ(e.code(), std::future_errc::broken_promise);
  }
}

TEST(SchedulerStop, CopiesShareTheQueueAndTheLastOneStopsIt) {
  Scheduler original(0);
  {
    Scheduler copy = original;
    EXPECT_EQ(copy.getWorkerIndex(), original.getWorkerIndex());
    auto viaCopy = copy.do_dispatch([](Internal) { return 3; });
    EXPECT_EQ(Get(viaCopy, kWait), 3);
  }
  EXPECT_FALSE(original.stopped()) << "dropping a copy must not stop the shared queue";
  Scheduler assigned(1);
  assigned = original;
  Scheduler moved = std::move(assigned);
  EXPECT_FALSE(original.stopped());
  moved.stopScheduler();
  EXPECT_TRUE(original.stopped());
}

TEST(SchedulerStop, StoppingFromItsOwnTaskDoesNotWaitForItself) {
  auto s = std::make_shared<Scheduler>(0);
  auto f = s->do_dispatch([s](Internal) {
    s->stopScheduler();
    return s->stopped();
  });
  EXPECT_TRUE(Get(f, kWait));
}
