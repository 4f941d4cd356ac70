// One port's stack under received traffic: UDP datagrams to a bound socket that echoes each
// one, and ARP requests for the port's address that it answers. Each rate is printed beside
// the rate of a bare loop that only copies the same frames in and the answers out, in the
// same run (counter ratio_to_copy_loop).
#include <Calverin/Stack/ARPHeader.h>
#include <Calverin/Stack/IPv4Fragmentation.h>
#include <Calverin/Stack/UDPProtocol.h>
#include <Calverin/Stack/UDPSocket.h>

#include "BenchSupport.h"

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstring>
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

Bytes Ethernet(const MACAddress& to, const MACAddress& from, std::uint16_t type, const Bytes& payload) {
  Bytes f(to.bytes().begin(), to.bytes().end());
  f.insert(f.end(), from.bytes().begin(), from.bytes().end());
  f.push_back(std::uint8_t(type >> 8));
  f.push_back(std::uint8_t(type));
  f.insert(f.end(), payload.begin(), payload.end());
  return f;
}

// 128 UDP frames of 32 peers to port 5004, of the given frame size.
std::vector<Bytes> UDPFrames(std::size_t frameSize) {
  std::vector<Bytes> frames;
  const std::size_t payload = frameSize - 14 - 20 - 8;
  for (unsigned i = 0; i < kBatch; ++i) {
    Bytes d(20 + 8 + payload, 0);
    IPv4Header h;
    h.setVersionAndHeaderLength(20);
    h.setTotalLength(std::uint16_t(d.size()));
    h.timeToLive = 64;
    h.protocol = 17;
    h.setSource(PeerIP(i));
    h.setDestination(kLocalIP);
    h.checksum = CalculateIPv4HeaderChecksum(reinterpret_cast<const unsigned char*>(&h), 5);
    std::memcpy(d.data(), &h, 20);
    const std::uint16_t udpLength = std::uint16_t(8 + payload);
    const std::uint8_t udp[8] = {0x30, std::uint8_t(i % 32), 0x13, 0x8c, std::uint8_t(udpLength >> 8),
                                 std::uint8_t(udpLength), 0, 0};
    std::memcpy(d.data() + 20, udp, 8);
    frames.push_back(Ethernet(kLocalMAC, PeerMAC(i), 0x0800, d));
  }
  return frames;
}

// 128 ARP requests for the port's address from 32 peers.
std::vector<Bytes> ARPFrames() {
  std::vector<Bytes> frames;
  for (unsigned i = 0; i < kBatch; ++i) {
    const ARPHeader h = MakeARPRequest(PeerMAC(i), PeerIP(i), kLocalIP);
    frames.push_back(Ethernet(MACAddress({0xff, 0xff, 0xff, 0xff, 0xff, 0xff}), PeerMAC(i), 0x0806,
                              Bytes(h.bytes(), h.bytes() + sizeof h)));
  }
  return frames;
}

// The port's stack with a UDP socket bound to port 5004 that echoes each datagram.
struct Port : Bench::StackPort {
  Port() {
    run([this](Internal in) {
      // The IPv4 layer hands protocol 17 to sockets only while a UDP layer is registered.
      mUDP = std::make_shared<UDPProtocol>(in, *mIPv4);
      mIPv4->registerProtocol(in, IPProtNum::UDP, *mUDP);
      add<IPv4Protocol>(mUDP, 17);
      configure(in);
    });
    mSocket = std::make_unique<UDPSocket>(External(), mStack);
    run([this](Internal in) {
      mSocket->bind(in, 5004, [this](Internal i, const UDPDecoder& d, IPv4Address source, IPv4Address) {
        Packet echo;
        echo.push_front(d.getPayloadData(), d.getPayloadLength());
        mSocket->send(i, echo, source, d.getSourcePort());
      });
    });
  }
  ~Port() {
    run([this](Internal in) {
      mSocket->close(in);
      mUDP.reset();
    });
  }

  std::shared_ptr<UDPProtocol> mUDP;
  std::unique_ptr<UDPSocket> mSocket;
};

void Measure(benchmark::State& state, Port& port, const std::vector<Bytes>& frames) {
  std::uint64_t rounds = 0;
  const std::uint64_t sentBefore = port.run([&](Internal) { return port.mSent; });
  const auto begin = Clock::now();
  for (auto _ : state) {
    port.receive(frames);
    ++rounds;
  }
  const double seconds = std::chrono::duration<double>(Clock::now() - begin).count();
  const double rate = seconds > 0 ? rounds * frames.size() / seconds : 0;
  const std::uint64_t answers = port.run([&](Internal) { return port.mSent; }) - sentBefore;
  state.SetItemsProcessed(static_cast<int64_t>(rounds * frames.size()));
  state.counters["frames_per_s"] = rate;
  state.counters["answers_per_frame"] = rounds ? double(answers) / double(rounds * frames.size()) : 0;
  state.counters["ratio_to_copy_loop"] = rate / Bench::BaselineFramesPerSecond(port, frames, rounds ? rounds : 1);
}

void BM_UDPReceiveAndEcho(benchmark::State& state) {
  Port port;
  Measure(state, port, UDPFrames(static_cast<std::size_t>(state.range(0))));
}
BENCHMARK(BM_UDPReceiveAndEcho)->Arg(64)->Arg(512)->Arg(1514)->UseRealTime();

void BM_ARPAnswers(benchmark::State& state) {
  Port port;
  Measure(state, port, ARPFrames());
}
BENCHMARK(BM_ARPAnswers)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
