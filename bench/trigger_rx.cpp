// Received frames per second on one receive context with the five triggers of a traffic
// test attached (basic counts; out-of-sequence with its tag at position 16; size
// distribution; basic latency; latency distribution), as a ratio to the same run without
// triggers. The frames carry a time tag in their last 8 bytes and a sequence tag before it,
// renewed every round, so that every measurement does its real work.
#include <Calverin/InterfaceDescriptor.h>
#include <Calverin/PacketTagFormat.h>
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
#include <cstring>
#include <memory>
#include <vector>

namespace {

using namespace Calverin;
using Clock = std::chrono::steady_clock;

constexpr unsigned kBatch = 128;
constexpr unsigned kFrameSize = 128;

std::vector<Bench::Bytes> MakeFrames() {
  std::vector<Bench::Bytes> frames;
  for (unsigned i = 0; i < kBatch; ++i) {
    Bench::Bytes f(kFrameSize, 0);
    f[12] = 0x08;
    const uint8_t ip[] = {0x45, 0, 0, kFrameSize - 14, 0, 0, 0x40, 0, 64, 17, 0, 0, 10, 0, 0, 1, 10, 0, 0, 2};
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

// One receive queue of an unstarted software interface, fed from memory with tagged frames.
struct Bed {
  Bed() : engine(nullptr, OneCore(), Descriptor()), queue(engine, 0, Descriptor()), context(queue.getRxContext(0)) {}

  // Frames per second over `rounds` batches.
  double run(std::vector<Bench::Bytes>& frames, uint64_t rounds) {
    const auto start = Clock::now();
    for (uint64_t r = 0; r < rounds; ++r) {
      const auto now = std::chrono::system_clock::now();
      const auto tens = static_cast<uint64_t>(
          std::chrono::duration_cast<std::chrono::nanoseconds>(now.time_since_epoch()).count() / 10);
      batch.reset();
      for (auto& f : frames) {
        PacketTagFormat::WriteSequenceTag(f.data() + f.size() - 16, ++sequence);
        PacketTagFormat::WriteTimeTag(f.data() + f.size() - 8, tens);
        batch.add_packet(0, Bench::ClassifiedPacket(f));
      }
      RxLock lock(queue);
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
  uint64_t sequence = 0;
};

// The triggers a traffic test puts on a port, set up as their controllers make them.
std::vector<std::unique_ptr<Trigger>> TrafficTestTriggers() {
  std::vector<std::unique_ptr<Trigger>> triggers;
  for (int kind = 0; kind < 5; ++kind) {
    triggers.push_back(std::make_unique<Trigger>());
    Trigger& t = *triggers.back();
    Trigger::Lock lock(t);
    t.setSnapshotInterval(lock, std::chrono::seconds(1), std::chrono::system_clock::now());
    switch (kind) {
      case 1:
        t.setSequenceEnabled(lock, true);
        t.setSequenceTagPosition(lock, 16);
        break;
      case 2:
        t.setSizeDistributionEnabled(lock, true);
        break;
      case 3:
        t.setLatencyEnabled(lock, true);
        break;
      case 4:
        t.setLatencyEnabled(lock, true);
        t.setLatencyDistributionEnabled(lock, true);
        break;
      default:
        break;
    }
  }
  return triggers;
}

void BM_ReceiveWithTrafficTestTriggers(benchmark::State& state) {
  auto frames = MakeFrames();
  Bed bed;
  auto triggers = TrafficTestTriggers();
  for (auto& trigger : triggers) {
    RxLock lock(bed.queue);
    bed.context.addTrigger(lock, *trigger);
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
  state.counters["baseline_frames_per_s"] = baseline;
  state.counters["ratio_to_no_triggers"] = baseline > 0 ? rate / baseline : 0;
}

BENCHMARK(BM_ReceiveWithTrafficTestTriggers);

}  // namespace

BENCHMARK_MAIN();
