#pragma once

#include <Calverin/InterfaceDescriptor.h>
#include <Calverin/Engine/PhysicalInterfaceImpl_Fake.h>
#include <Calverin/PortLocalCPUConfig.h>
#include <Calverin/Engine/RxBatch.h>
#include <Calverin/Engine/RxContext.h>
#include <Calverin/Engine/RxLock.h>
#include <Calverin/Engine/RxQueue.h>

#include "BenchSupport.h"

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstring>
#include <ctime>
#include <utility>
#include <vector>

namespace Calverin {
namespace Bench {

// kBatch IPv4/UDP frames of `size` bytes to port 2000, spread over 32 flows by source port.
inline std::vector<Bytes> UdpFrames(unsigned size) {
  std::vector<Bytes> frames;
  for (unsigned i = 0; i < kBatch; ++i) {
    Bytes f(size, 0);
    f[12] = 0x08;
    const uint8_t ipLength = static_cast<uint8_t>(size - 14);
    const uint8_t ip[] = {0x45, 0, 0, ipLength, 0, 0, 0x40, 0, 64, 17, 0, 0, 10, 0, 0, 1, 10, 0, 0, 2};
    std::memcpy(&f[14], ip, sizeof ip);
    f[34] = 0x10;
    f[35] = static_cast<uint8_t>(i % 32);  // source port picks the flow
    f[36] = 0x07;
    f[37] = 0xD0;  // destination port 2000
    frames.push_back(std::move(f));
  }
  return frames;
}

inline InterfaceDescriptor BenchDescriptor() {
  InterfaceDescriptor d;
  d.name = "virtual-bench";
  d.type = NonTrunk;
  InterfaceConfig c;
  c.untagged = 1;
  d.configs.push_back(c);
  return d;
}

inline PortLocalCPUConfig BenchCores() {
  PortLocalCPUConfig c;
  c.name = "virtual-bench";
  c.txcores = {-1};
  c.rxcores = {-1};
  return c;
}

// One receive queue of an unstarted software interface, fed from memory.
struct ReceiveBed {
  ReceiveBed()
      : engine(nullptr, BenchCores(), BenchDescriptor()),
        queue(engine, 0, BenchDescriptor()),
        context(queue.getRxContext(0)) {}

  // The thread's own processor time, which a machine that others load does not inflate.
  static double ThreadSeconds() {
    timespec now{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) * 1e-9;
  }

  // Seconds for `rounds` batches, whose processor seconds are added to mThreadSeconds;
  // `renew(frames, now)` may rewrite the frames before each batch is classified.
  template <typename Renew>
  double time(std::vector<Bytes>& frames, uint64_t rounds, Renew renew) {
    const double threadStart = ThreadSeconds();
    const auto start = Clock::now();
    for (uint64_t r = 0; r < rounds; ++r) {
      const auto now = std::chrono::system_clock::now();
      renew(frames, now);
      batch.reset();
      // Stamped like a receive call stamps its frames, so that time tags give real latencies.
      const int64_t received =
          std::chrono::duration_cast<std::chrono::nanoseconds>(now.time_since_epoch()).count();
      for (const auto& f : frames) {
        RxPacket packet = ClassifiedPacket(f);
        packet.mReceiveTime = received;
        batch.add_packet(0, packet);
      }
      RxLock lock(queue);
      context.process_unicast_batch(lock, batch.mUnicast.mBatches[0], now);
      benchmark::ClobberMemory();
    }
    const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
    mThreadSeconds += ThreadSeconds() - threadStart;
    return seconds;
  }
  // Frames per second over `rounds` batches.
  template <typename Renew>
  double run(std::vector<Bytes>& frames, uint64_t rounds, Renew renew) {
    const double seconds = time(frames, rounds, renew);
    return seconds > 0 ? rounds * frames.size() / seconds : 0;
  }
  double run(std::vector<Bytes>& frames, uint64_t rounds) {
    return run(frames, rounds, [](std::vector<Bytes>&, std::chrono::system_clock::time_point) {});
  }

  PhysicalInterfaceImpl_Fake engine;
  RxBatch batch{1};  // made once: its groups are large
  RxQueue queue;
  RxContext& context;
  double mThreadSeconds = 0;
};

// The receive rates with and without the analysis under test, and the frames that the
// analysis saw.
struct Rates {
  double with = 0;
  double without = 0;
  uint64_t framesWith = 0;
  // The same from the thread's processor time alone.
  double withOnCpu = 0;
  double withoutOnCpu = 0;
};

// Frames per second with `triggers` attached and with none. Each benchmark iteration runs
// a stretch of rounds with them and one without, so that both rates see the same moments
// of a machine that others share: the ratio of the two is what a report compares.
template <typename Triggers, typename Renew>
Rates RateWithAndWithout(benchmark::State& state, ReceiveBed& bed, std::vector<Bytes>& frames, Triggers& triggers,
                         Renew renew) {
  constexpr uint64_t kStretch = 32;  // rounds: a fraction of a millisecond
  auto attach = [&](bool on) {
    for (auto& trigger : triggers) {
      RxLock lock(bed.queue);
      if (on) {
        bed.context.addTrigger(lock, *trigger);
      } else {
        bed.context.removeTrigger(lock, *trigger);
      }
    }
  };
  double with = 0;
  double without = 0;
  double withOnCpu = 0;
  double withoutOnCpu = 0;
  uint64_t rounds = 0;
  for (auto _ : state) {
    attach(true);
    double cpu = bed.mThreadSeconds;
    with += bed.time(frames, kStretch, renew);
    withOnCpu += bed.mThreadSeconds - cpu;
    attach(false);
    cpu = bed.mThreadSeconds;
    without += bed.time(frames, kStretch, renew);
    withoutOnCpu += bed.mThreadSeconds - cpu;
    rounds += kStretch;
  }
  Rates rates;
  rates.framesWith = rounds * frames.size();
  rates.with = with > 0 ? rates.framesWith / with : 0;
  rates.without = without > 0 ? rates.framesWith / without : 0;
  rates.withOnCpu = withOnCpu > 0 ? rates.framesWith / withOnCpu : 0;
  rates.withoutOnCpu = withoutOnCpu > 0 ? rates.framesWith / withoutOnCpu : 0;
  state.SetItemsProcessed(static_cast<int64_t>(rates.framesWith));
  return rates;
}

}  // namespace Bench
}  // namespace Calverin
