// Building and taking apart a packet with three headers (Ethernet, IPv4, UDP sizes).
#include <Calverin/Stack/Packet.h>

#include <benchmark/benchmark.h>

#include <cstring>

using Calverin::Stack::Packet;

namespace {

constexpr std::size_t kHeaders[] = {8, 20, 14};
const std::uint8_t kPayload[64] = {};

void PushHeaders(Packet& packet) {
  for (std::size_t length : kHeaders) std::memset(packet.prepend(length), 0xa5, length);
}

void PopHeaders(Packet& packet) {
  for (std::size_t length : kHeaders) {
    (void)length;
    packet.getPacketBuffer()->resize(packet.size() - length);
  }
}

// A fresh heap packet per round: payload first, then three headers, each growing the storage.
void BM_BuildFreshPacket(benchmark::State& state) {
  for (auto _ : state) {
    Packet packet;
    packet.push_front(kPayload, sizeof kPayload);
    PushHeaders(packet);
    benchmark::DoNotOptimize(packet.data());
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_BuildFreshPacket);

// Push and pop three headers in one buffer: once there is headroom, no byte moves.
void BM_PushPopThreeHeaders(benchmark::State& state) {
  Packet packet;
  packet.push_front(kPayload, sizeof kPayload);
  PushHeaders(packet);
  PopHeaders(packet);
  for (auto _ : state) {
    PushHeaders(packet);
    benchmark::DoNotOptimize(packet.data());
    PopHeaders(packet);
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_PushPopThreeHeaders);

// Handing a packet on: one copy (acquire) and its release.
void BM_CopyPacket(benchmark::State& state) {
  Packet packet;
  packet.push_front(kPayload, sizeof kPayload);
  for (auto _ : state) {
    Packet copy = packet;
    benchmark::DoNotOptimize(copy.data());
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_CopyPacket);

}  // namespace

BENCHMARK_MAIN();
