// Received frames per second through classification, grouping and delivery
// by a receive context, with 0, 1 and 100 counting triggers, one trigger
// with a BPF filter, one with a running capture, and 100 counting triggers
// each on its own destination port ("udp dst port N") with the frames spread
// over those ports. Each case reports its rate as a ratio to the same run
// without any analysis attached (also from the thread's processor time alone);
// the capture also reports the share of its frames that reached the file.
#include <Calverin/Engine/Filter.h>
#include <Calverin/Engine/RxLock.h>
#include <Calverin/Engine/Trigger.h>

#include "ReceiveBed.h"

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

namespace {

using namespace Calverin;

enum Case { Triggers0, Triggers1, Triggers100, BPF, Capture, PortFilters100 };

constexpr unsigned kFirstPort = 2000;

void BM_ReceiveWithAnalysis(benchmark::State& state) {
  static const std::string captureDirectory = [] {
    char pattern[] = "/tmp/fv-bench-XXXXXX";
    const char* dir = ::mkdtemp(pattern);
    ::setenv("KQDATACAPTUREPATH", dir ? dir : "/tmp", 0);
    return std::string(dir ? dir : "/tmp");
  }();
  auto frames = Bench::UdpFrames(128);
  Bench::ReceiveBed bed;
  std::vector<std::unique_ptr<Trigger>> triggers;
  const Case which = static_cast<Case>(state.range(0));
  const int count = which == Triggers0 ? 0 : (which == Triggers100 || which == PortFilters100) ? 100 : 1;
  if (which == PortFilters100) {
    for (unsigned i = 0; i < frames.size(); ++i) {
      const unsigned port = kFirstPort + i % 100;
      frames[i][36] = static_cast<uint8_t>(port >> 8);
      frames[i][37] = static_cast<uint8_t>(port);
    }
  }
  for (int i = 0; i < count; ++i) {
    triggers.push_back(std::make_unique<Trigger>());
    Trigger& trigger = *triggers.back();
    if (which == BPF) trigger.setFilter(Filter::Create("udp dst port 2000 or udp dst port 3000"));
    if (which == PortFilters100) trigger.setFilter(Filter::Create("udp dst port " + std::to_string(kFirstPort + i)));
    if (which == Capture) {
      Trigger::Lock lock(trigger);
      trigger.setCaptureEnabled(lock, true);
      trigger.startCapture(lock);
    }
  }
  const Bench::Rates rates = Bench::RateWithAndWithout(state, bed, frames, triggers, [](auto&, auto) {});
  state.counters["frames_per_s"] = rates.with;
  state.counters["ratio_to_no_analysis"] = rates.without > 0 ? rates.with / rates.without : 0;
  // The same from the receive thread's own processor time: what the analysis costs it, apart
  // from the time others' threads (the capture's writer among them) take its core away.
  state.counters["cpu_ratio_to_no_analysis"] = rates.withoutOnCpu > 0 ? rates.withOnCpu / rates.withoutOnCpu : 0;
  if (which == Capture) {
    // The share of the delivered frames that the file took: the rest found every buffer
    // waiting for the disk and was not captured (nor counted).
    Trigger::Lock lock(*triggers.front());
    const double delivered = static_cast<double>(rates.framesWith);
    const double captured = static_cast<double>(triggers.front()->getCaptureStatus(lock).mFrames);
    state.counters["captured_share"] = delivered > 0 ? captured / delivered : 0;
  }
}

BENCHMARK(BM_ReceiveWithAnalysis)
    ->ArgName("case(0=none,1=one,2=hundred,3=bpf,4=capture,5=hundred_port_filters)")
    ->Arg(Triggers0)
    ->Arg(Triggers1)
    ->Arg(Triggers100)
    ->Arg(BPF)
    ->Arg(Capture)
    ->Arg(PortFilters100);

}  // namespace

BENCHMARK_MAIN();
