/*
 * Configures the scheduler's worker pools once for the whole test program through a gtest global
 * environment. It records in a shared PoolLayout which cores the pinned workers got and what
 * affinity the configuring thread had. It also offers helpers that read a thread's /proc entries
 * and that hold a worker busy. SetUp runs before any test, so Layout() holds these values only
 * from then on.
 */
#include "WorkerPools.h"

#include <gtest/gtest.h>

#include <sched.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <fstream>
#include <sstream>

namespace SchedulerTesting {

namespace {

PoolLayout gLayout;

std::vector<int> AllowedCores() {
  cpu_set_t set;
  CPU_ZERO(&set);
  sched_getaffinity(0, sizeof set, &set);
  std::vector<int> cores;
  for (int c = 0; c < CPU_SETSIZE; ++c)
    if (CPU_ISSET(c, &set)) cores.push_back(c);
  return cores;
}

class PoolEnvironment : public ::testing::Environment {
 public:
  void SetUp() override {
    using Calverin::Stack::Scheduler;
    using Calverin::Stack::WorkerConfig;
    const auto cores = AllowedCores();
    // With a single allowed core, 1 % 1 is 0, so both pinned workers get that same core.
    gLayout.pinnedCores = {cores.at(0), cores.at(1 % cores.size())};
    gLayout.inheritedAffinity = TaskField(ThreadId(), "Cpus_allowed_list");
    auto& pool0 = Scheduler::GetWorkerPoolConfig(0);
    pool0.push_back(WorkerConfig{true, gLayout.pinnedCores[0]});
    pool0.push_back(WorkerConfig{true, gLayout.pinnedCores[1]});
    pool0.push_back(WorkerConfig{true, 5000});
    Scheduler::ApplyWorkerPoolConfig();
    // Frozen now: later edits change nothing.
    pool0.push_back(WorkerConfig{false, 0});
    Scheduler::GetWorkerPoolConfig(1).push_back(WorkerConfig{false, 0});
    Scheduler::ApplyWorkerPoolConfig();
  }
};

// Registered during static initialisation, so gtest calls SetUp before the first test runs.
const auto* const gEnvironment = ::testing::AddGlobalTestEnvironment(new PoolEnvironment);

}  // namespace

const PoolLayout& Layout() { return gLayout; }

long ThreadId() { return static_cast<long>(syscall(SYS_gettid)); }

// For fields other than Name, the value is the first whitespace-separated word after "field:",
// e.g. "Cpus_allowed_list:\t0-3" gives "0-3"; a missing field or unreadable file gives an empty
// string.
std::string TaskField(long tid, const std::string& field) {
  const std::string dir = "/proc/self/task/" + std::to_string(tid) + "/";
  if (field == "Name") {
    std::ifstream comm(dir + "comm");
    std::string name;
    std::getline(comm, name);
    return name;
  }
  std::ifstream status(dir + "status");
  for (std::string line; std::getline(status, line);) {
    if (line.compare(0, field.size() + 1, field + ":") == 0) {
      std::istringstream rest(line.substr(field.size() + 1));
      std::string value;
      rest >> value;
      return value;
    }
  }
  return "";
}

WorkerBlock::WorkerBlock(const Calverin::Stack::Scheduler& blocker) {
  auto started = std::make_shared<std::promise<void>>();
  auto startedFuture = started->get_future();
  std::shared_future<void> gate = mGate.get_future().share();
  // The task signals that it has started, then waits on the gate, so the constructor returns only
  // once the worker is inside it and held from then on.
  blocker.dispatchImpl([started, gate](Calverin::Stack::Internal) {
    started->set_value();
    gate.wait();
  });
  startedFuture.wait();
}

void WorkerBlock::release() {
  // Guards against setting the promise twice, which would throw, when release() is followed by
  // destruction.
  if (mReleased) return;
  mReleased = true;
  mGate.set_value();
}

}  // namespace SchedulerTesting
