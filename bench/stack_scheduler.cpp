// Scheduler dispatch and timed-task rates, each beside a plain boost::asio strand
// doing the same work in the same run; the ratios are printed at the end. Timed tasks are
// also compared by the CPU time they cost, in side-by-side pairs of rounds, for several
// spreads of due times, since their wall-clock rate swings with the machine's load.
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
#include <fstream>
#include <future>
#include <iterator>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <pthread.h>
#include <sys/syscall.h>
#include <time.h>
#include <unistd.h>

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

// A thread's CPU clock and its count of voluntary context switches (each one a sleep it woke
// from: a wake-up), read from another thread, so that reading them costs the thread nothing.
class ThreadMeter {
 public:
  ThreadMeter() = default;
  ThreadMeter(pthread_t thread, long tid) : mStatusPath("/proc/self/task/" + std::to_string(tid) + "/status") {
    pthread_getcpuclockid(thread, &mClock);
  }
  double cpuSeconds() const { return ClockSeconds(mClock); }
  long wakeUps() const {
    std::ifstream status(mStatusPath);
    std::string line;
    while (std::getline(status, line))
      if (line.rfind("voluntary_ctxt_switches:", 0) == 0) return std::stol(line.substr(24));
    return 0;
  }
  static double ClockSeconds(clockid_t clock) {
    timespec t{};
    clock_gettime(clock, &t);
    return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) * 1e-9;
  }
  static ThreadMeter Current() { return ThreadMeter(pthread_self(), static_cast<long>(syscall(SYS_gettid))); }

 private:
  clockid_t mClock = CLOCK_THREAD_CPUTIME_ID;
  std::string mStatusPath;
};

// Timed tasks as the stack's protocols give them: many at once, due together or spread over
// a while, each a small closure. Every round is scheduled `kLead` ahead, so that all its tasks
// are given before the first falls due, whatever the load: what a round costs then depends on
// the work, not on how the scheduling and the running happened to overlap.
struct TimedCase {
  const char* mName;
  int mDueTimes;                       // distinct due times, evenly spread
  std::chrono::microseconds mSpread;   // from the first due time to the last
  bool mDueAlready;                    // due when given: no waiting for a timer at all
  bool mLatestFirst;                   // given latest first: each due time is the earliest yet
};
constexpr TimedCase kTimedCases[] = {
    {"same due time", 1, std::chrono::microseconds(0), false, false},
    {"100 due times over 10 ms", 100, std::chrono::microseconds(10000), false, false},
    {"the same, latest first", 100, std::chrono::microseconds(10000), false, true},
    {"every 1 us over 2 ms", kTimedTasks, std::chrono::microseconds(2000), false, false},
    {"due when given", 1, std::chrono::microseconds(0), true, false},
};
constexpr auto kLead = std::chrono::milliseconds(5);

// What the tasks of one round have run down, and who waits for the last.
struct RoundState {
  std::atomic<int> mLeft{kTimedTasks};
  std::promise<void> mDone;
  void ran() {
    if (mLeft.fetch_sub(1, std::memory_order_acq_rel) == 1) mDone.set_value();
  }
};

std::chrono::steady_clock::time_point DueTime(const TimedCase& c, std::chrono::steady_clock::time_point first, int i) {
  if (c.mDueTimes <= 1) return first;
  const int slot = c.mLatestFirst ? c.mDueTimes - 1 - i * c.mDueTimes / kTimedTasks : i % c.mDueTimes;
  return first + c.mSpread * slot / (c.mDueTimes - 1);
}

// The timed side of the scheduler: the tasks go to its worker's timer table.
struct SchedulerSide {
  Scheduler mScheduler{0};
  ThreadMeter mRunner = mScheduler.do_dispatch([](Internal) { return ThreadMeter::Current(); }).get();
  void round(const TimedCase& c) {
    RoundState state;
    const auto now = std::chrono::steady_clock::now();
    const auto first = c.mDueAlready ? now : now + kLead;
    for (int i = 0; i < kTimedTasks; ++i) mScheduler.scheduleImpl([&state](Internal) { state.ran(); }, DueTime(c, first, i));
    state.mDone.get_future().wait();
    Drain(mScheduler);
  }
};

// The same on a plain strand, one asio timer a task: the way asio code runs a closure later.
struct StrandSide {
  PlainStrand mPlain;
  ThreadMeter mRunner = [this] {
    std::promise<ThreadMeter> meter;
    boost::asio::post(mPlain.strand, [&meter] { meter.set_value(ThreadMeter::Current()); });
    return meter.get_future().get();
  }();
  void round(const TimedCase& c) {
    RoundState state;
    const auto now = std::chrono::steady_clock::now();
    const auto first = c.mDueAlready ? now : now + kLead;
    for (int i = 0; i < kTimedTasks; ++i) {
      auto timer = std::make_shared<boost::asio::steady_timer>(mPlain.context, DueTime(c, first, i));
      timer->async_wait(boost::asio::bind_executor(
          mPlain.strand, [timer, &state](const boost::system::error_code&) { state.ran(); }));
    }
    state.mDone.get_future().wait();
    mPlain.drain();
  }
};

// One round's cost: the CPU time of the thread that gives the tasks plus that of the thread
// that runs them, and how often the latter woke up. CPU time, unlike wall-clock time, hardly
// depends on how long either waited for a core on a loaded machine.
struct RoundCost {
  double mGive;  // CPU seconds of the thread giving the tasks
  double mRun;   // CPU seconds of the thread running them
  long mWakeUps;
  double cpu() const { return mGive + mRun; }
};

template <typename Side>
RoundCost MeasureRound(Side& side, const TimedCase& c) {
  const long wakeUpsBefore = side.mRunner.wakeUps();
  const double runnerBefore = side.mRunner.cpuSeconds();
  const double ownBefore = ThreadMeter::ClockSeconds(CLOCK_THREAD_CPUTIME_ID);
  side.round(c);
  const double own = ThreadMeter::ClockSeconds(CLOCK_THREAD_CPUTIME_ID) - ownBefore;
  const double runner = side.mRunner.cpuSeconds() - runnerBefore;
  return RoundCost{own, runner, side.mRunner.wakeUps() - wakeUpsBefore};
}

double Median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  return values.empty() ? 0 : values[values.size() / 2];
}

// Rounds of the scheduler and of the strand side by side, alternating which goes first; each
// pair gives a ratio (strand CPU time / scheduler CPU time: above 1 the scheduler is cheaper),
// and the median of the ratios is the figure: a burst of load spoils a pair or two, not the figure.
void BM_TimedPairs(benchmark::State& state) {
  const TimedCase& c = kTimedCases[state.range(0)];
  state.SetLabel(c.mName);
  SchedulerSide ours;
  StrandSide theirs;
  std::vector<double> ratios, oursPerTask, theirsPerTask, oursGive, theirsGive, oursWakeUps, theirsWakeUps;
  bool oursFirst = true;
  for (auto _ : state) {
    RoundCost a{}, b{};
    if (oursFirst) {
      a = MeasureRound(ours, c);
      b = MeasureRound(theirs, c);
    } else {
      b = MeasureRound(theirs, c);
      a = MeasureRound(ours, c);
    }
    oursFirst = !oursFirst;
    ratios.push_back(b.cpu() / a.cpu());
    oursPerTask.push_back(a.cpu() / kTimedTasks);
    theirsPerTask.push_back(b.cpu() / kTimedTasks);
    oursGive.push_back(a.mGive / kTimedTasks);
    theirsGive.push_back(b.mGive / kTimedTasks);
    oursWakeUps.push_back(static_cast<double>(a.mWakeUps));
    theirsWakeUps.push_back(static_cast<double>(b.mWakeUps));
  }
  state.counters["cpu_ratio"] = Median(ratios);
  state.counters["scheduler_ns"] = Median(oursPerTask) * 1e9;
  state.counters["strand_ns"] = Median(theirsPerTask) * 1e9;
  state.counters["scheduler_give_ns"] = Median(oursGive) * 1e9;
  state.counters["strand_give_ns"] = Median(theirsGive) * 1e9;
  state.counters["scheduler_wakeups"] = Median(oursWakeUps);
  state.counters["strand_wakeups"] = Median(theirsWakeUps);
}
BENCHMARK(BM_TimedPairs)->DenseRange(0, std::size(kTimedCases) - 1)->Iterations(kTimedPairs)->UseRealTime();

// Prints what the console reporter prints, and keeps each run's item rate: the median's
// for repeated runs, under the name without the repetitions.
class RateReporter : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run>& runs) override {
    for (const auto& run : runs) {
      if (run.run_type == Run::RT_Iteration && run.run_name.function_name == "BM_TimedPairs") {
        mPairs.emplace_back(run.report_label, run.counters);
      }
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
    if (mPairs.empty()) return;
    std::printf("\nTimed tasks, %d a round, median of %d side-by-side pairs of rounds. CPU time per task of the\n"
                "thread giving the tasks plus the thread running them; wake-ups: the running thread's sleeps\n"
                "a round; give: the part of the first thread. Ratio: strand CPU time / scheduler CPU time\n"
                "(above 1: the scheduler is cheaper).\n",
                kTimedTasks, kTimedPairs);
    std::printf("  %-26s %13s %6s %9s %10s %6s %9s %6s\n", "due times", "scheduler ns", "give", "wake-ups",
                "strand ns", "give", "wake-ups", "ratio");
    for (const auto& [label, c] : mPairs) {
      std::printf("  %-26s %13.0f %6.0f %9.0f %10.0f %6.0f %9.0f %6.2f\n", label.c_str(), double(c.at("scheduler_ns")),
                  double(c.at("scheduler_give_ns")), double(c.at("scheduler_wakeups")), double(c.at("strand_ns")),
                  double(c.at("strand_give_ns")), double(c.at("strand_wakeups")), double(c.at("cpu_ratio")));
    }
  }

 private:
  std::map<std::string, double> mRates;
  std::vector<std::pair<std::string, benchmark::UserCounters>> mPairs;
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
