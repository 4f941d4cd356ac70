// A stack worker on a core of its own polls its event loop: tasks handed to it, and timed
// tasks falling due, run without the thread sleeping in the kernel while work keeps coming;
// idle for long, it sleeps until work comes. A worker whose core could not be given keeps
// blocking between tasks, as every shared worker does.
#include <Calverin/Stack/Scheduler.h>

#include <gtest/gtest.h>

#include <sched.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <string>
#include <thread>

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
// idle, and returns how often the worker slept meanwhile.
long SwitchesOverIdleHandOvers(const Scheduler& s, int tasks) {
  const long tid = WorkerThreadId(s);
  const long before = VoluntarySwitches(tid);
  int ran = 0;
  for (int i = 0; i < tasks; ++i) {
    std::this_thread::sleep_for(std::chrono::microseconds(500));
    s.do_dispatch([&ran](Internal) { ++ran; }).get();
  }
  EXPECT_EQ(ran, tasks);
  return VoluntarySwitches(tid) - before;
}

constexpr int kHandOvers = 100;

TEST(PollingWorker, TasksHandedOverRunWithoutTheWorkerSleeping) {
  Scheduler s(kPollingPool);
  // A blocking worker sleeps before each of them; contention on a lock may cost a few.
  EXPECT_LT(SwitchesOverIdleHandOvers(s, kHandOvers), kHandOvers / 5);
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

TEST(PollingWorker, AnIdleWorkerSleepsUntilWorkComes) {
  Scheduler s(kPollingPool);
  const long tid = WorkerThreadId(s);
  // On a loaded machine the worker may be kept off its core for a while before it sees that
  // it has been idle long enough.
  bool asleep = false;
  for (int i = 0; i < 500 && !asleep; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
    asleep = Sleeping(tid);
  }
  ASSERT_TRUE(asleep);
  const long before = VoluntarySwitches(tid);
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  EXPECT_TRUE(Sleeping(tid));
  EXPECT_EQ(VoluntarySwitches(tid), before) << "asleep, it stays so while nothing comes";
  EXPECT_EQ(s.do_dispatch([](Internal) { return 5; }).get(), 5);
}

TEST(PollingWorker, AWorkerWithoutItsCoreBlocksBetweenTasks) {
  Scheduler s(kRefusedPool);
  EXPECT_GE(SwitchesOverIdleHandOvers(s, kHandOvers), kHandOvers / 2);
}

}  // namespace
