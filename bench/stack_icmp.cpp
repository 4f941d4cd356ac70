// One port's stack answering ICMPv4 echo requests: from 32 peers without echo sessions,
// from one peer whose identifier has an opened echo session, and from ever new (spoofed)
// sources. Each rate of replies is printed beside the rate of a bare loop that only copies
// the same frames in and the replies out, in the same run (counter ratio_to_copy_loop).
#include <Calverin/Stack/ICMPChecksum.h>
#include <Calverin/Stack/ICMPv4Protocol.h>
#include <Calverin/Stack/IPv4Fragmentation.h>

#include "BenchSupport.h"

#include <benchmark/benchmark.h>

#include <chrono>
#include <future>
#include <memory>
#include <vector>

namespace {

using namespace Calverin;
using namespace Calverin::Stack;
using Bench::Bytes;
using Bench::Clock;
using Bench::kBatch;
using Bench::kLocalIP;
using Bench::kLocalMAC;
using Bench::PeerIP;
using Bench::PeerMAC;

constexpr std::uint16_t kSessionIdentifier = 0x5151;

// An Ethernet frame with an IPv4 echo request of `payload` bytes from `source`.
Bytes EchoFrame(const IPv4Address& source, const MACAddress& from, std::uint16_t identifier, std::uint16_t sequence,
                std::size_t payload) {
  Bytes icmp(8 + payload, 0);
  icmp[0] = 8;
  icmp[4] = std::uint8_t(identifier >> 8);
  icmp[5] = std::uint8_t(identifier);
  icmp[6] = std::uint8_t(sequence >> 8);
  icmp[7] = std::uint8_t(sequence);
  for (std::size_t b = 0; b < payload; ++b) icmp[8 + b] = std::uint8_t(b * 7);
  const std::uint16_t checksum = static_cast<std::uint16_t>(~CheckSum16(icmp.data(), icmp.size()));
  icmp[2] = std::uint8_t(checksum >> 8);
  icmp[3] = std::uint8_t(checksum);
  IPv4Header h;
  h.setVersionAndHeaderLength(20);
  h.setTotalLength(std::uint16_t(20 + icmp.size()));
  h.timeToLive = 64;
  h.protocol = 1;
  h.setSource(source);
  h.setDestination(kLocalIP);
  h.checksum = CalculateIPv4HeaderChecksum(reinterpret_cast<const unsigned char*>(&h), 5);
  Bytes f(kLocalMAC.bytes().begin(), kLocalMAC.bytes().end());
  f.insert(f.end(), from.bytes().begin(), from.bytes().end());
  f.push_back(0x08);
  f.push_back(0x00);
  f.insert(f.end(), reinterpret_cast<const std::uint8_t*>(&h), reinterpret_cast<const std::uint8_t*>(&h) + 20);
  f.insert(f.end(), icmp.begin(), icmp.end());
  return f;
}

std::vector<Bytes> PeerRequests(std::size_t payload) {
  std::vector<Bytes> frames;
  for (unsigned i = 0; i < kBatch; ++i)
    frames.push_back(EchoFrame(PeerIP(i), PeerMAC(i), std::uint16_t(i), 1, payload));
  return frames;
}

std::vector<Bytes> SessionRequests(std::size_t payload) {
  std::vector<Bytes> frames;
  for (unsigned i = 0; i < kBatch; ++i)
    frames.push_back(EchoFrame(PeerIP(0), PeerMAC(0), kSessionIdentifier, std::uint16_t(i), payload));
  return frames;
}

// 64 batches of distinct sources (8192 in all): beyond the IPv4 layer's passive-session
// bound, so its eviction runs as well.
std::vector<std::vector<Bytes>> SpoofedRequests(std::size_t payload) {
  std::vector<std::vector<Bytes>> batches(64);
  for (unsigned b = 0; b < batches.size(); ++b)
    for (unsigned i = 0; i < kBatch; ++i) {
      const unsigned n = b * kBatch + i;
      batches[b].push_back(EchoFrame(IPv4Address(10, 2, std::uint8_t(n >> 8), std::uint8_t(n)), PeerMAC(n),
                                     std::uint16_t(n), 1, payload));
    }
  return batches;
}

// The port's stack with the echo protocol and an echo session opened by one peer.
struct Port : Bench::StackPort {
  Port() {
    run([this](Internal in) {
      mICMP = std::make_shared<ICMPv4Protocol>(in, *mIPv4);
      mIPv4->registerProtocol(in, IPProtNum::ICMP, *mICMP);
      add<IPv4Protocol>(mICMP, 1);
      configure(in);
      OpenICMPv4Session(in, *mICMP, kSessionIdentifier, PeerIP(0), 0,
                        [this](Internal, std::future<std::shared_ptr<ICMPv4Session>> f) { mSession = f.get(); });
    });
  }
  ~Port() {
    run([this](Internal) {
      mSession.reset();
      mICMP.reset();
    });
  }

  std::shared_ptr<ICMPv4Protocol> mICMP;
  std::shared_ptr<ICMPv4Session> mSession;
};

void Measure(benchmark::State& state, Port& port, const std::vector<std::vector<Bytes>>& batches) {
  std::uint64_t rounds = 0;
  const std::uint64_t sentBefore = port.run([&](Internal) { return port.mSent; });
  const auto begin = Clock::now();
  for (auto _ : state) {
    port.receive(batches[rounds % batches.size()]);
    ++rounds;
  }
  const double seconds = std::chrono::duration<double>(Clock::now() - begin).count();
  const std::uint64_t replies = port.run([&](Internal) { return port.mSent; }) - sentBefore;
  const double rate = seconds > 0 ? replies / seconds : 0;
  state.SetItemsProcessed(static_cast<int64_t>(replies));
  state.counters["replies_per_s"] = rate;
  state.counters["replies_per_request"] = rounds ? double(replies) / double(rounds * kBatch) : 0;
  const std::size_t sessions = port.run([&](Internal in) { return port.mICMP->getSessionCount(in); });
  state.counters["echo_sessions"] = static_cast<double>(sessions);
  state.counters["ratio_to_copy_loop"] = rate / Bench::BaselineFramesPerSecond(port, batches[0], rounds ? rounds : 1);
}

std::size_t PayloadOf(const benchmark::State& state) { return static_cast<std::size_t>(state.range(0)); }

void BM_EchoRepliesToPeers(benchmark::State& state) {
  Port port;
  Measure(state, port, {PeerRequests(PayloadOf(state))});
}
BENCHMARK(BM_EchoRepliesToPeers)->Arg(56)->Arg(1472)->UseRealTime();

void BM_EchoRepliesInSession(benchmark::State& state) {
  Port port;
  Measure(state, port, {SessionRequests(PayloadOf(state))});
}
BENCHMARK(BM_EchoRepliesInSession)->Arg(56)->Arg(1472)->UseRealTime();

void BM_EchoRepliesToSpoofedSources(benchmark::State& state) {
  Port port;
  Measure(state, port, SpoofedRequests(PayloadOf(state)));
}
BENCHMARK(BM_EchoRepliesToSpoofedSources)->Arg(56)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
