// A stack worker on a core of its own polls its event loop: tasks handed to it, and timed
// tasks falling due, run without the thread sleeping in the kernel while work keeps coming;
// idle for long, it sleeps until work comes. A worker whose core could not be given keeps
// blocking between tasks, as every shared worker does.
#include <Calverin/Stack/Scheduler.h>

#include <gtest/gtest.h>

#include <sched.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <array>
#include <atomic>
#include <chrono>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

namespace {

using Calverin::Stack::Internal;
using Calverin::Stack::Scheduler;
using Calverin::Stack::WorkerConfig;
using Clock = std::chrono::steady_clock;

constexpr int kPollingPool = 0;  // one worker on the last allowed core, polling
constexpr int kRefusedPool = 1;  // one worker asked to poll on a core the host lacks

class PollingEnvironment : public ::testing::Environment {
 public:
  void SetUp() override {
    cpu_set_t set;
    CPU_ZERO(&set);
    sched_getaffinity(0, sizeof set, &set);
    int last = CPU_SETSIZE - 1;  // the last allowed core: core 0 is where the system's work goes
    while (last > 0 && !CPU_ISSET(last, &set)) --last;
    Scheduler::GetWorkerPoolConfig(kPollingPool).push_back(WorkerConfig{true, last, true});
    Scheduler::GetWorkerPoolConfig(kRefusedPool).push_back(WorkerConfig{true, 5000, true});
    Scheduler::ApplyWorkerPoolConfig();
  }
};

const auto* const gEnvironment = ::testing::AddGlobalTestEnvironment(new PollingEnvironment);

// The text after `field` in the thread's status.
std::string StatusField(long tid, const std::string& field) {
  std::ifstream status("/proc/self/task/" + std::to_string(tid) + "/status");
  for (std::string line; std::getline(status, line);) {
    if (line.compare(0, field.size(), field) == 0) return line.substr(field.size());
  }
  return "";
}

// Times the worker thread went to sleep of its own accord (waiting in the kernel for work).
long VoluntarySwitches(long tid) { return std::stol(StatusField(tid, "voluntary_ctxt_switches:")); }

// Whether the thread sleeps in the kernel now (a polling one is always running or runnable).
bool Sleeping(long tid) { return StatusField(tid, "State:").find('S') != std::string::npos; }

long WorkerThreadId(const Scheduler& s) {
  return s.do_dispatch([](Internal) { return static_cast<long>(syscall(SYS_gettid)); }).get();
}

// Hands the worker `tasks` tasks one at a time, each after the worker has had time to fall
// idle, and says how often the worker slept meanwhile: in all, and in the gaps that stayed
// short. A gap that a loaded machine stretched towards the worker's idle time before
// sleeping is one where a polling worker may sleep. A gap runs from the worker's end of one
// task to the hand-over of the next: this thread's own wake-up after a task, late on a
// loaded machine, counts too.
struct IdleHandOvers {
  long mSwitches = 0;
  int mShortGapsSlept = 0;  // short gaps in which the worker slept at all
  int mShortGaps = 0;
};

IdleHandOvers SwitchesOverIdleHandOvers(const Scheduler& s, int tasks) {
  const long tid = WorkerThreadId(s);
  int ran = 0;
  IdleHandOvers result;
  Clock::time_point idleFrom = Clock::now();
  for (int i = 0; i < tasks; ++i) {
    const long before = VoluntarySwitches(tid);
    std::this_thread::sleep_for(std::chrono::microseconds(500));
    const bool shortGap = Clock::now() - idleFrom < std::chrono::milliseconds(1);
    s.do_dispatch([&ran, &idleFrom](Internal) {
       ++ran;
       idleFrom = Clock::now();  // read once the task's future is ready
     }).get();
    const long slept = VoluntarySwitches(tid) - before;
    result.mSwitches += slept;
    if (shortGap) {
      ++result.mShortGaps;
      if (slept > 0) ++result.mShortGapsSlept;
    }
  }
  EXPECT_EQ(ran, tasks);
  return result;
}

constexpr int kHandOvers = 100;

TEST(PollingWorker, TasksHandedOverRunWithoutTheWorkerSleeping) {
  Scheduler s(kPollingPool);
  // A blocking worker sleeps before each of them. On a loaded machine, contention on a lock
  // or a preempted task giver may cost some, but a polling worker sleeps in most gaps never.
  const IdleHandOvers r = SwitchesOverIdleHandOvers(s, kHandOvers);
  if (r.mShortGaps < kHandOvers / 4) GTEST_SKIP() << "the machine stretched most idle gaps too far";
  EXPECT_LT(r.mShortGapsSlept, r.mShortGaps / 2);
}

// Times the calling thread went to sleep of its own accord.
long OwnVoluntarySwitches() {
  rusage usage{};
  getrusage(RUSAGE_THREAD, &usage);
  return usage.ru_nvcsw;
}

TEST(PollingWorker, HandingTasksOverNeverPutsTheHandingThreadToSleep) {
#if defined(__SANITIZE_THREAD__)
  GTEST_SKIP() << "ThreadSanitizer's own locks put the handing thread to sleep";
#endif
  Scheduler s(kPollingPool);
  WorkerThreadId(s);  // the worker is up and polling
  // The handing thread waits for each task by spinning, so that only the hand-over itself
  // could make it sleep: through the event loop's lock, which the polling worker takes at
  // every look, it did every few tasks.
  constexpr int kTasks = 20000;
  std::atomic<int> ran{0};
  const long before = OwnVoluntarySwitches();
  for (int i = 0; i < kTasks; ++i) {
    s.dispatchImpl([&ran](Internal) { ran.fetch_add(1, std::memory_order_release); });
    while (ran.load(std::memory_order_acquire) != i + 1) std::this_thread::yield();
  }
  EXPECT_LE(OwnVoluntarySwitches() - before, 2) << "a stray page fault may sleep, a lock must not";
}

TEST(PollingWorker, TasksHandedOverFromSeveralThreadsRunInOrderPerScheduler) {
  constexpr int kThreads = 2;
  constexpr int kSchedulers = 3;
  constexpr int kTasks = 2000;
  std::vector<Scheduler> schedulers;
  for (int i = 0; i < kSchedulers; ++i) schedulers.emplace_back(kPollingPool);
  // Each (scheduler, thread) pair records its tasks' numbers as they run.
  std::array<std::array<std::vector<int>, kThreads>, kSchedulers> seen;
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < kTasks; ++i) {
        for (int k = 0; k < kSchedulers; ++k) {
          schedulers[k].dispatchImpl([&seen, k, t, i](Internal) { seen[k][t].push_back(i); });
        }
      }
    });
  }
  for (std::thread& thread : threads) thread.join();
  for (Scheduler& s : schedulers) s.do_dispatch([](Internal) {}).get();  // after all of its own
  for (int k = 0; k < kSchedulers; ++k) {
    for (int t = 0; t < kThreads; ++t) {
      ASSERT_EQ(seen[k][t].size(), static_cast<size_t>(kTasks)) << "scheduler " << k << ", thread " << t;
      for (int i = 0; i < kTasks; ++i) ASSERT_EQ(seen[k][t][i], i) << "scheduler " << k << ", thread " << t;
    }
  }
}

TEST(PollingWorker, ASchedulerGoneWhileItsRunWaitsLeavesTheWorkerServing) {
  Scheduler kept(kPollingPool);
  for (int round = 0; round < 200; ++round) {
    Scheduler dropped(kPollingPool);
    for (int i = 0; i < 20; ++i) dropped.dispatchImpl([](Internal) {});
  }  // each stops with its run perhaps still waiting: the run then does nothing
  EXPECT_EQ(kept.do_dispatch([](Internal) { return 7; }).get(), 7);
}

TEST(PollingWorker, TimedTasksFallDueWithoutTheWorkerSleeping) {
  Scheduler s(kPollingPool);
  const long tid = WorkerThreadId(s);
  const long before = VoluntarySwitches(tid);
  constexpr int kTimed = 50;
  int ran = 0;
  const auto start = Clock::now();
  for (int i = 0; i < kTimed; ++i) {
    s.scheduleImpl([&ran](Internal) { ++ran; }, start + std::chrono::microseconds(500 * (i + 1)));
  }
  auto last = s.schedule_at([&ran](Internal) { return ran; }, start + std::chrono::microseconds(500 * (kTimed + 1)));
  EXPECT_EQ(last.get(), kTimed);
  EXPECT_LT(VoluntarySwitches(tid) - before, kTimed / 5);
}

// Whether the idle worker goes to sleep within 5 s: on a loaded machine it may be kept off
// its core for a while before it sees that it has been idle long enough.
bool FallsAsleep(long tid) {
  for (int i = 0; i < 500; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
    if (Sleeping(tid)) return true;
  }
  return false;
}

TEST(PollingWorker, AnIdleWorkerSleepsUntilWorkComes) {
  Scheduler s(kPollingPool);
  const long tid = WorkerThreadId(s);
  ASSERT_TRUE(FallsAsleep(tid));
  const long before = VoluntarySwitches(tid);
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  EXPECT_TRUE(Sleeping(tid));
  EXPECT_EQ(VoluntarySwitches(tid), before) << "asleep, it stays so while nothing comes";
  EXPECT_EQ(s.do_dispatch([](Internal) { return 5; }).get(), 5);
}

// Idle and asleep, the worker is woken by the timer when a task given meanwhile from another
// thread falls due, earlier than everything armed, and not before.
TEST(PollingWorker, AnEarlierTimedTaskWakesTheSleepingWorkerWhenDue) {
  Scheduler s(kPollingPool);
  const long tid = WorkerThreadId(s);
  s.scheduleImpl([](Internal) {}, Clock::now() + std::chrono::hours(1));
  ASSERT_TRUE(FallsAsleep(tid));
  const long before = VoluntarySwitches(tid);
  const auto due = Clock::now() + std::chrono::milliseconds(50);
  auto ran = s.schedule_at([](Internal) { return Clock::now(); }, due);
  std::this_thread::sleep_for(std::chrono::milliseconds(10));
  const long whileWaiting = VoluntarySwitches(tid);
  const bool notDueYet = Clock::now() < due;
  EXPECT_GE(ran.get(), due);
  // Woken, the worker counts the wake-up when it sleeps again, once idle for a while.
  bool woken = false;
  for (const auto until = Clock::now() + std::chrono::seconds(20); !woken && Clock::now() < until;) {
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
    woken = VoluntarySwitches(tid) > whileWaiting;
  }
  EXPECT_TRUE(woken) << "the worker slept until the task fell due";
  if (!notDueYet) GTEST_SKIP() << "the machine held this thread up until the task fell due";
  EXPECT_EQ(whileWaiting, before) << "setting the timer earlier woke the worker";
}

TEST(PollingWorker, AWorkerWithoutItsCoreBlocksBetweenTasks) {
  Scheduler s(kRefusedPool);
  EXPECT_GE(SwitchesOverIdleHandOvers(s, kHandOvers).mSwitches, kHandOvers / 2);
}

}  // namespace
