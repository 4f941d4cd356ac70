// Received frames per second on one receive context with the five triggers of a traffic
// test attached (basic counts; out-of-sequence with its tag at position 16; size
// distribution; basic latency; latency distribution), as a ratio to the same run without
// triggers. The frames carry a time tag in their last 8 bytes and a sequence tag before it,
// renewed every round, so that every measurement does its real work.
#include <Calverin/Engine/PacketTagFormat.h>
#include <Calverin/Engine/Trigger.h>

#include "ReceiveBed.h"

#include <benchmark/benchmark.h>

#include <chrono>
#include <functional>
#include <memory>
#include <vector>

namespace {

using namespace Calverin;

constexpr unsigned kFrameSize = 128;

// The frames' time tag in their last 8 bytes and sequence tag before it, renewed every
// round so that every measurement does its real work.
struct TagRenewal {
  uint64_t sequence = 0;
  void operator()(std::vector<Bench::Bytes>& frames, std::chrono::system_clock::time_point now) {
    const auto tens = static_cast<uint64_t>(
        std::chrono::duration_cast<std::chrono::nanoseconds>(now.time_since_epoch()).count() / 10);
    for (auto& f : frames) {
      PacketTagFormat::WriteSequenceTag(f.data() + f.size() - 16, ++sequence);
      PacketTagFormat::WriteTimeTag(f.data() + f.size() - 8, tens);
    }
  }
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
  auto frames = Bench::UdpFrames(kFrameSize);
  Bench::ReceiveBed bed;
  auto triggers = TrafficTestTriggers();
  TagRenewal renew;
  const Bench::Rates rates = Bench::RateWithAndWithout(state, bed, frames, triggers, std::ref(renew));
  state.counters["frames_per_s"] = rates.with;
  state.counters["baseline_frames_per_s"] = rates.without;
  state.counters["ratio_to_no_triggers"] = rates.without > 0 ? rates.with / rates.without : 0;
}

BENCHMARK(BM_ReceiveWithTrafficTestTriggers);

}  // namespace

BENCHMARK_MAIN();
