// Received frames per second through classification and grouping into
// receive groups, beside a bare loop that only copies the same frames (the
// ratio is printed as a counter).
#include <Calverin/Engine/PacketInfo.h>
#include <Calverin/Engine/RxBatch.h>
#include <Calverin/Engine/WireOverhead.h>

#include "BenchSupport.h"

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstring>
#include <vector>

namespace {

using namespace Calverin;
using Clock = std::chrono::steady_clock;

// Every round handles this many frames, so the rate per round is rounds × 128 frames.
constexpr unsigned kBatch = 128;

// 128 UDP frames of 32 flows, some to a group address, and a few ARP frames.
std::vector<std::vector<uint8_t>> MakeFrames(size_t size) {
  std::vector<std::vector<uint8_t>> frames;
  for (unsigned i = 0; i < kBatch; ++i) {
    std::vector<uint8_t> f(size, 0);
    // Every sixteenth frame (i = 15, 31, …, 127) is ARP, which gives 8 of the 128.
    const bool arp = i % 16 == 15;
    // Setting the low bit of the first destination byte makes it a group address; i % 8 == 0 marks
    // 16 frames.
    f[0] = (i % 8 == 0) ? 0x01 : 0x00;
    f[12] = arp ? 0x08 : 0x08;
    f[13] = arp ? 0x06 : 0x00;
    if (!arp) {
      const uint8_t ip[] = {0x45, 0, 0, 0, 0, 0, 0x40, 0, 64, 17, 0, 0, 10, 0, 0, 1, 10, 0, 0, 2};
      std::memcpy(&f[14], ip, sizeof ip);
      f[34] = 0x10;
      f[35] = static_cast<uint8_t>(i % 32);  // source port picks the flow
      f[36] = 0x20;
    }
    frames.push_back(std::move(f));
  }
  return frames;
}

double BaselineFramesPerSecond(const std::vector<std::vector<uint8_t>>& frames, uint64_t rounds) {
  // Sized for one whole batch, so each round rewrites it from offset 0; this relies on MakeFrames
  // giving every frame the same size.
  std::vector<uint8_t> sink(frames.size() * frames[0].size());
  const auto start = Clock::now();
  for (uint64_t r = 0; r < rounds; ++r) {
    size_t at = 0;
    for (const auto& f : frames) {
      std::memcpy(sink.data() + at, f.data(), f.size());
      at += f.size();
    }
    // Forces the copies to count as used, so the loop is not optimised away.
    benchmark::ClobberMemory();
  }
  const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
  return rounds * frames.size() / seconds;
}

void BM_ClassifyAndGroup(benchmark::State& state) {
  const auto frames = MakeFrames(static_cast<size_t>(state.range(0)));
  RxBatch batch(1);
  uint64_t rounds = 0;
  const auto begin = Clock::now();
  for (auto _ : state) {
    // Clears the batch each round so its counts and groups do not pile up across rounds.
    batch.reset();
    for (const auto& f : frames) {
      const RxPacket packet = Bench::ClassifiedPacket(f);
      batch.add_packet(0, packet);
      ++batch.mFrameCount;
      // Wire bytes add the fixed per-frame overhead to each frame's length.
      batch.mWireBytes += packet.mLength + kFrameWireOverhead;
    }
    benchmark::DoNotOptimize(batch.mFrameCount);
    ++rounds;
  }
  const double seconds = std::chrono::duration<double>(Clock::now() - begin).count();
  const double rate = seconds > 0 ? rounds * frames.size() / seconds : 0;
  state.SetItemsProcessed(static_cast<int64_t>(rounds * frames.size()));
  state.counters["frames_per_s"] = rate;
  // The baseline copies as many rounds as were measured, e.g. 1000 rounds gives 128000 frames on
  // both sides; zero rounds falls back to one.
  state.counters["ratio_to_copy_loop"] = rate / BaselineFramesPerSecond(frames, rounds ? rounds : 1);
}
BENCHMARK(BM_ClassifyAndGroup)->Arg(64)->Arg(512)->Arg(1518);

}  // namespace

BENCHMARK_MAIN();
