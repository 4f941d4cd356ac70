// One port's stack answering ICMPv4 echo requests: from 32 peers without echo sessions,
// from one peer whose identifier has an opened echo session, and from ever new (spoofed)
// sources. Each rate of replies is printed beside the rate of a bare loop that only copies
// the same frames in and the replies out, in the same run (counter ratio_to_copy_loop).
#include <Calverin/Stack/ARPProtocol.h>
#include <Calverin/Stack/EthernetProtocol.h>
#include <Calverin/Stack/ICMPChecksum.h>
#include <Calverin/Stack/ICMPv4Protocol.h>
#include <Calverin/Stack/IPv4Fragmentation.h>
#include <Calverin/Stack/IPv4Protocol.h>
#include <Calverin/Stack/L1Protocol.h>
#include <Calverin/Stack/ProtocolStack.h>
#include <Calverin/Stack/ReceivedBytes.h>

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstring>
#include <future>
#include <memory>
#include <typeindex>
#include <vector>

namespace {

using namespace Calverin;
using namespace Calverin::Stack;
using Clock = std::chrono::steady_clock;
using Bytes = std::vector<std::uint8_t>;

constexpr unsigned kBatch = 128;
constexpr std::uint16_t kSessionIdentifier = 0x5151;
const MACAddress kLocalMAC({0x02, 0, 0, 0, 0, 0x0a});
const IPv4Address kLocalIP(10, 0, 0, 1);

MACAddress PeerMAC(unsigned i) { return MACAddress({0x02, 0, 0, 0, 1, std::uint8_t(i % 32)}); }
IPv4Address PeerIP(unsigned i) { return IPv4Address(10, 0, 0, std::uint8_t(100 + i % 32)); }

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

// The port's stack with the echo protocol and a bottom layer that copies every sent frame
// into a sink.
struct Port {
  template <typename F>
  auto run(F&& f) {
    return mStack.getScheduler().do_dispatch(std::forward<F>(f)).get();
  }
  Port() : mStack(ProtocolStackConfig()), mSink(2048) {
    run([this](Internal in) {
      mL1 = L1Protocol::Create(in, mStack);
      mL1->mPushFunction = [this](Internal, Packet& p) {
        std::memcpy(mSink.data(), p.data(), std::min(p.size(), mSink.size()));
        ++mSent;
      };
      mEthernet = std::make_shared<EthernetProtocol>(in, *mL1);
      mEthernet->setLocalMAC(in, kLocalMAC);
      add<L1Protocol>(mEthernet, 0);
      mIPv4 = IPv4Protocol::Create(in, *mEthernet);
      mEthernet->registerProtocol(in, EtherType::IPv4(), *mIPv4);
      add<EthernetProtocol>(mIPv4, 0x0800);
      mARP = std::make_shared<ARPProtocol>(in, *mEthernet);
      mEthernet->registerProtocol(in, EtherType::ARP(), *mARP);
      add<EthernetProtocol>(mARP, 0x0806);
      mICMP = std::make_shared<ICMPv4Protocol>(in, *mIPv4);
      mIPv4->registerProtocol(in, IPProtNum::ICMP, *mICMP);
      add<IPv4Protocol>(mICMP, 1);
      mIPv4->reconfigure(in, kLocalIP, IPv4Address(), IPv4Address(255, 255, 255, 0));
      for (unsigned i = 0; i < 32; ++i) mARP->addToCache(in, PeerIP(i), PeerMAC(i));
      OpenICMPv4Session(in, *mICMP, kSessionIdentifier, PeerIP(0), 0,
                        [this](Internal, std::future<std::shared_ptr<ICMPv4Session>> f) { mSession = f.get(); });
    });
  }
  ~Port() {
    run([this](Internal) {
      mSession.reset();
      mICMP.reset();
      mARP.reset();
      mIPv4.reset();
      mEthernet.reset();
      while (mStack.mProtocols.size() > 1) {
        mStack.mProtocols.pop_back();
        mStack.mProtocolKeys.pop_back();
      }
    });
    run([](Internal) {});  // deferred session releases
    run([this](Internal) { mL1->mPushFunction.clear(); });
  }
  template <typename Lower>
  void add(std::shared_ptr<Protocol> layer, unsigned number) {
    mStack.mProtocolKeys.emplace_back(std::type_index(typeid(Lower)), number);
    mStack.mProtocols.push_back(std::move(layer));
  }
  // One batch handed up as the traffic port does, in one task of the stack thread.
  void receive(const std::vector<Bytes>& frames) {
    run([&](Internal in) {
      const auto now = std::chrono::system_clock::now();
      for (const auto& f : frames) mEthernet->mPopFunction(in, *mL1, ReceivedBytes(f.data(), f.size(), now));
    });
  }

  ProtocolStack mStack;
  std::shared_ptr<L1Protocol> mL1;
  std::shared_ptr<EthernetProtocol> mEthernet;
  std::shared_ptr<IPv4Protocol> mIPv4;
  std::shared_ptr<ARPProtocol> mARP;
  std::shared_ptr<ICMPv4Protocol> mICMP;
  std::shared_ptr<ICMPv4Session> mSession;
  Bytes mSink;
  std::uint64_t mSent = 0;
};

// The frames copied in (as the port copies received frames) and each copied out again, as
// the replies are, in batches handed to the same stack thread.
double BaselineFramesPerSecond(Port& port, const std::vector<Bytes>& frames, std::uint64_t rounds) {
  Bytes in(2048), out(2048);
  const auto start = Clock::now();
  for (std::uint64_t r = 0; r < rounds; ++r) {
    port.run([&](Internal) {
      for (const auto& f : frames) {
        std::memcpy(in.data(), f.data(), f.size());
        std::memcpy(out.data(), in.data(), f.size());
      }
      benchmark::ClobberMemory();
    });
  }
  const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
  return rounds * frames.size() / seconds;
}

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
  state.counters["ratio_to_copy_loop"] = rate / BaselineFramesPerSecond(port, batches[0], rounds ? rounds : 1);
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
