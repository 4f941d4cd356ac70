// Scheduler dispatch and timed-task rates, each beside a plain boost::asio strand
// doing the same work in the same run; the ratios are printed at the end. Timed tasks are
// also compared by the CPU time they cost, in side-by-side pairs of rounds, since their
// wall-clock rate swings with the machine's load.
#include <Calverin/Stack/Scheduler.h>

#include <benchmark/benchmark.h>
#include <boost/asio/io_context.hpp>
#include <boost/asio/io_context_strand.hpp>
#include <boost/asio/bind_executor.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <future>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <time.h>

using Calverin::Stack::Internal;
using Calverin::Stack::Scheduler;

namespace {

constexpr int kTasksPerProducer = 20000;
constexpr int kTimedTasks = 2000;
constexpr int kTimedPairs = 41;

// One thread running an io_context with a strand: what the scheduler is measured against.
struct PlainStrand {
  boost::asio::io_context context;
  boost::asio::executor_work_guard<boost::asio::io_context::executor_type> guard{context.get_executor()};
  boost::asio::io_context::strand strand{context};
  std::thread thread{[this] { context.run(); }};
  ~PlainStrand() {
    guard.reset();
    context.stop();
    thread.join();
  }
  void drain() {
    std::promise<void> done;
    boost::asio::post(strand, [&done] { done.set_value(); });
    done.get_future().wait();
  }
};

void Drain(const Scheduler& scheduler) {
  auto f = scheduler.do_dispatch([](Internal) {});
  f.wait();
}

template <typename Dispatch>
void RunProducers(int producers, Dispatch dispatch) {
  std::vector<std::thread> threads;
  for (int p = 0; p < producers; ++p) {
    threads.emplace_back([&dispatch] {
      for (int i = 0; i < kTasksPerProducer; ++i) dispatch();
    });
  }
  for (auto& t : threads) t.join();
}

void BM_SchedulerDispatch(benchmark::State& state) {
  Scheduler scheduler(0);
  std::atomic<long> counter{0};
  const int producers = static_cast<int>(state.range(0));
  for (auto _ : state) {
    RunProducers(producers, [&] { scheduler.dispatchImpl([&counter](Internal) { counter.fetch_add(1, std::memory_order_relaxed); }); });
    Drain(scheduler);
  }
  state.SetItemsProcessed(state.iterations() * producers * kTasksPerProducer);
}
BENCHMARK(BM_SchedulerDispatch)->Arg(1)->Arg(2)->Arg(4)->UseRealTime();

void BM_StrandDispatch(benchmark::State& state) {
  PlainStrand plain;
  std::atomic<long> counter{0};
  const int producers = static_cast<int>(state.range(0));
  for (auto _ : state) {
    RunProducers(producers, [&] {
      boost::asio::post(plain.strand, [&counter] { counter.fetch_add(1, std::memory_order_relaxed); });
    });
    plain.drain();
  }
  state.SetItemsProcessed(state.iterations() * producers * kTasksPerProducer);
}
BENCHMARK(BM_StrandDispatch)->Arg(1)->Arg(2)->Arg(4)->UseRealTime();

// One round of timed tasks due over the next millisecond, waited for until all have run.
void ScheduleTimedRound(const Scheduler& scheduler) {
  auto left = std::make_shared<std::atomic<int>>(kTimedTasks);
  auto done = std::make_shared<std::promise<void>>();
  const auto start = std::chrono::steady_clock::now();
  for (int i = 0; i < kTimedTasks; ++i) {
    scheduler.scheduleImpl(
        [left, done](Internal) {
          if (left->fetch_sub(1) == 1) done->set_value();
        },
        start + std::chrono::microseconds(i % 1000));
  }
  done->get_future().wait();
}

// The same round on the plain strand, one timer a task.
void StrandTimedRound(PlainStrand& plain) {
  auto left = std::make_shared<std::atomic<int>>(kTimedTasks);
  auto done = std::make_shared<std::promise<void>>();
  const auto start = std::chrono::steady_clock::now();
  for (int i = 0; i < kTimedTasks; ++i) {
    auto timer = std::make_shared<boost::asio::steady_timer>(plain.context, start + std::chrono::microseconds(i % 1000));
    timer->async_wait(boost::asio::bind_executor(plain.strand, [timer, left, done](const boost::system::error_code&) {
      if (left->fetch_sub(1) == 1) done->set_value();
    }));
  }
  done->get_future().wait();
}

void BM_SchedulerTimed(benchmark::State& state) {
  Scheduler scheduler(0);
  for (auto _ : state) ScheduleTimedRound(scheduler);
  state.SetItemsProcessed(state.iterations() * kTimedTasks);
}
// Timed runs wait for the wall clock, so they vary with the machine's load: each is
// repeated and compared by its median.
BENCHMARK(BM_SchedulerTimed)->UseRealTime()->Repetitions(7)->ReportAggregatesOnly(true);

void BM_StrandTimed(benchmark::State& state) {
  PlainStrand plain;
  for (auto _ : state) StrandTimedRound(plain);
  state.SetItemsProcessed(state.iterations() * kTimedTasks);
}
BENCHMARK(BM_StrandTimed)->UseRealTime()->Repetitions(7)->ReportAggregatesOnly(true);

// CPU seconds the calling thread has used, in user and kernel mode.
double ThreadCpuSeconds() {
  timespec t{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
  return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) * 1e-9;
}

// What one round costs: its wall-clock time, and the CPU time that the thread which schedules
// the tasks and the thread which runs them spent on it. The CPU time is what the tasks cost
// the machine; unlike the wall-clock time, it hardly depends on how long the round waits for
// a core on a loaded machine.
struct RoundCost {
  double mWall;
  double mCpu;
};

template <typename Round, typename WorkerCpu>
RoundCost MeasureRound(Round round, WorkerCpu workerCpu) {
  const double workerBefore = workerCpu();
  const double ownBefore = ThreadCpuSeconds();
  const auto start = std::chrono::steady_clock::now();
  round();
  const double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  const double own = ThreadCpuSeconds() - ownBefore;
  return RoundCost{wall, own + workerCpu() - workerBefore};
}

double Median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  return values.empty() ? 0 : values[values.size() / 2];
}

// Rounds of the scheduler and of the strand side by side, alternating which goes first; each
// pair gives a ratio (scheduler rate / strand rate), and the medians of the ratios are the
// figures: a burst of load on the machine spoils a pair or two, not the figure.
void BM_TimedPairs(benchmark::State& state) {
  Scheduler scheduler(0);
  PlainStrand plain;
  const auto schedulerCpu = [&] { return scheduler.do_dispatch([](Internal) { return ThreadCpuSeconds(); }).get(); };
  const auto strandCpu = [&] {
    std::promise<double> cpu;
    boost::asio::post(plain.strand, [&cpu] { cpu.set_value(ThreadCpuSeconds()); });
    return cpu.get_future().get();
  };
  std::vector<double> cpuRatios, wallRatios, schedulerCpuPerTask, strandCpuPerTask;
  bool schedulerFirst = true;
  for (auto _ : state) {
    RoundCost ours{}, theirs{};
    const auto measureOurs = [&] { ours = MeasureRound([&] { ScheduleTimedRound(scheduler); }, schedulerCpu); };
    const auto measureTheirs = [&] { theirs = MeasureRound([&] { StrandTimedRound(plain); }, strandCpu); };
    if (schedulerFirst) {
      measureOurs();
      measureTheirs();
    } else {
      measureTheirs();
      measureOurs();
    }
    schedulerFirst = !schedulerFirst;
    cpuRatios.push_back(theirs.mCpu / ours.mCpu);
    wallRatios.push_back(theirs.mWall / ours.mWall);
    schedulerCpuPerTask.push_back(ours.mCpu / kTimedTasks);
    strandCpuPerTask.push_back(theirs.mCpu / kTimedTasks);
  }
  state.counters["cpu_ratio"] = Median(cpuRatios);
  state.counters["wall_ratio"] = Median(wallRatios);
  state.counters["scheduler_cpu_ns"] = Median(schedulerCpuPerTask) * 1e9;
  state.counters["strand_cpu_ns"] = Median(strandCpuPerTask) * 1e9;
}
BENCHMARK(BM_TimedPairs)->Iterations(kTimedPairs)->UseRealTime();

// Prints what the console reporter prints, and keeps each run's item rate: the median's
// for repeated runs, under the name without the repetitions.
class RateReporter : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run>& runs) override {
    for (const auto& run : runs) {
      if (run.run_type == Run::RT_Iteration && run.run_name.function_name == "BM_TimedPairs") mPairs = run.counters;
      const auto it = run.counters.find("items_per_second");
      if (it == run.counters.end()) continue;
      if (run.run_type == Run::RT_Iteration) {
        mRates[run.benchmark_name()] = it->second;
      } else if (run.aggregate_name == "median") {
        benchmark::BenchmarkName name = run.run_name;
        name.repetitions.clear();
        mRates[name.str()] = it->second;
      }
    }
    ConsoleReporter::ReportRuns(runs);
  }
  void printRatios() const {
    const std::pair<const char*, const char*> pairs[] = {
        {"BM_SchedulerDispatch/1/real_time", "BM_StrandDispatch/1/real_time"},
        {"BM_SchedulerDispatch/2/real_time", "BM_StrandDispatch/2/real_time"},
        {"BM_SchedulerDispatch/4/real_time", "BM_StrandDispatch/4/real_time"},
        {"BM_SchedulerTimed/real_time", "BM_StrandTimed/real_time"},
    };
    std::printf("\nScheduler rate / plain strand rate:\n");
    for (const auto& [ours, plain] : pairs) {
      const auto a = mRates.find(ours), b = mRates.find(plain);
      if (a == mRates.end() || b == mRates.end() || b->second == 0) continue;
      std::printf("  %-36s %.2f\n", ours, a->second / b->second);
    }
    if (mPairs.count("cpu_ratio") == 0) return;
    std::printf("\nTimed tasks, median of %d side-by-side pairs of rounds:\n", kTimedPairs);
    std::printf("  CPU time per task: scheduler %.0f ns, strand %.0f ns\n", double(mPairs.at("scheduler_cpu_ns")),
                double(mPairs.at("strand_cpu_ns")));
    std::printf("  %-36s %.2f\n", "by CPU time per task", double(mPairs.at("cpu_ratio")));
    std::printf("  %-36s %.2f\n", "by wall-clock time per round", double(mPairs.at("wall_ratio")));
  }

 private:
  std::map<std::string, double> mRates;
  benchmark::UserCounters mPairs;
};

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  RateReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  reporter.printRatios();
  benchmark::Shutdown();
  return 0;
}
