// Received frames per second through classification, grouping and delivery
// by a receive context, with 0, 1 and 100 counting triggers, one trigger
// with a BPF filter and one with a running capture. Each case reports its
// rate as a ratio to the same run without any analysis attached.
#include <Calverin/Filter.h>
#include <Calverin/InterfaceDescriptor.h>
#include <Calverin/PacketInfo.h>
#include <Calverin/PhysicalInterfaceImpl_Fake.h>
#include <Calverin/PortLocalCPUConfig.h>
#include <Calverin/RxBatch.h>
#include <Calverin/RxContext.h>
#include <Calverin/RxLock.h>
#include <Calverin/RxQueue.h>
#include <Calverin/Trigger.h>

#include "BenchSupport.h"

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

namespace {

using namespace Calverin;
using Clock = std::chrono::steady_clock;

constexpr unsigned kBatch = 128;

std::vector<std::vector<uint8_t>> MakeFrames() {
  std::vector<std::vector<uint8_t>> frames;
  for (unsigned i = 0; i < kBatch; ++i) {
    std::vector<uint8_t> f(128, 0);
    f[12] = 0x08;
    const uint8_t ip[] = {0x45, 0, 0, 114, 0, 0, 0x40, 0, 64, 17, 0, 0, 10, 0, 0, 1, 10, 0, 0, 2};
    std::memcpy(&f[14], ip, sizeof ip);
    f[34] = 0x10;
    f[35] = static_cast<uint8_t>(i % 32);  // source port picks the flow
    f[36] = 0x07;
    f[37] = 0xD0;  // destination port 2000
    frames.push_back(std::move(f));
  }
  return frames;
}

InterfaceDescriptor Descriptor() {
  InterfaceDescriptor d;
  d.name = "virtual-bench";
  d.type = NonTrunk;
  InterfaceConfig c;
  c.untagged = 1;
  d.configs.push_back(c);
  return d;
}

PortLocalCPUConfig OneCore() {
  PortLocalCPUConfig c;
  c.name = "virtual-bench";
  c.txcores = {-1};
  c.rxcores = {-1};
  return c;
}

// One receive queue of an unstarted software interface, fed from memory.
struct Bed {
  Bed() : engine(nullptr, OneCore(), Descriptor()), queue(engine, 0, Descriptor()), context(queue.getRxContext(0)) {}

  // Frames per second over `rounds` batches.
  double run(const std::vector<std::vector<uint8_t>>& frames, uint64_t rounds) {
    const auto start = Clock::now();
    for (uint64_t r = 0; r < rounds; ++r) {
      batch.reset();
      for (const auto& f : frames) {
        const RxPacket packet = Bench::ClassifiedPacket(f);
        batch.add_packet(0, packet);
      }
      RxLock lock(queue);
      const auto now = std::chrono::system_clock::now();
      RxInterfaceBatch& side = batch.mUnicast.mBatches[0];
      for (uint16_t used : side.mTable.mUsed) context.process_unicast_group(lock, used, side.mTable.mGroups[used], now);
      if (!side.mUnhashed.empty()) context.process_unicast_group(lock, -1, side.mUnhashed, now);
      benchmark::ClobberMemory();
    }
    const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
    return seconds > 0 ? rounds * frames.size() / seconds : 0;
  }

  PhysicalInterfaceImpl_Fake engine;
  RxBatch batch{1};  // made once: its groups are large
  RxQueue queue;
  RxContext& context;
};

enum Case { Triggers0, Triggers1, Triggers100, BPF, Capture };

void BM_ReceiveWithAnalysis(benchmark::State& state) {
  static const std::string captureDirectory = [] {
    char pattern[] = "/tmp/fv-bench-XXXXXX";
    const char* dir = ::mkdtemp(pattern);
    ::setenv("KQDATACAPTUREPATH", dir ? dir : "/tmp", 0);
    return std::string(dir ? dir : "/tmp");
  }();
  const auto frames = MakeFrames();
  Bed bed;
  std::vector<std::unique_ptr<Trigger>> triggers;
  const Case which = static_cast<Case>(state.range(0));
  const int count = which == Triggers0 ? 0 : which == Triggers100 ? 100 : 1;
  for (int i = 0; i < count; ++i) {
    triggers.push_back(std::make_unique<Trigger>());
    Trigger& trigger = *triggers.back();
    if (which == BPF) trigger.setFilter(Filter::Create("udp dst port 2000 or udp dst port 3000"));
    if (which == Capture) {
      Trigger::Lock lock(trigger);
      trigger.setCaptureEnabled(lock, true);
      trigger.startCapture(lock);
    }
    RxLock lock(bed.queue);
    bed.context.addTrigger(lock, trigger);
  }
  uint64_t rounds = 0;
  const auto begin = Clock::now();
  for (auto _ : state) {
    bed.run(frames, 1);
    ++rounds;
  }
  const double seconds = std::chrono::duration<double>(Clock::now() - begin).count();
  const double rate = seconds > 0 ? rounds * frames.size() / seconds : 0;
  for (auto& trigger : triggers) {
    RxLock lock(bed.queue);
    bed.context.removeTrigger(lock, *trigger);
  }
  const double baseline = bed.run(frames, rounds ? rounds : 1);
  state.SetItemsProcessed(static_cast<int64_t>(rounds * frames.size()));
  state.counters["frames_per_s"] = rate;
  state.counters["ratio_to_no_analysis"] = baseline > 0 ? rate / baseline : 0;
}

BENCHMARK(BM_ReceiveWithAnalysis)
    ->ArgName("case(0=none,1=one,2=hundred,3=bpf,4=capture)")
    ->Arg(Triggers0)
    ->Arg(Triggers1)
    ->Arg(Triggers100)
    ->Arg(BPF)
    ->Arg(Capture);

}  // namespace

BENCHMARK_MAIN();
