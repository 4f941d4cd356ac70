// RTP packets per second that one port sends and receives with AES and MMH_4, at 172 and 1500
// octets, each beside clear RTP of the same size measured in the same run (counter
// ratio_to_clear).
#include "Applications/RTP/RTPPayloadBlock.h"
#include "Applications/RTP/RTPOutboundResults.h"
#include "Applications/RTP/RTPSecurity.h"
#include "Applications/RTP/RTPSession.h"

#include <Calverin/Stack/IPv4PacketFactory.h>
#include <Calverin/Stack/UDPPacket.h>
#include <Calverin/Stack/UDPProtocol.h>

#include "BenchSupport.h"

#include <benchmark/benchmark.h>

#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace {

using namespace Calverin;
using namespace Calverin::Stack;
using Bench::Bytes;
using Bench::Clock;

const std::string kSecret = "benchmark secret";
constexpr std::uint64_t kSent = 20000;

// Gives `keys` the same secret and the same MMH_4 and AES modes that `ReceiveRate` sets on the
// receiving session, so the frames built here can pass that session's checks.
void Secure(RTPSecurityKeys& keys) {
  keys.setSecret(reinterpret_cast<const std::uint8_t*>(kSecret.data()), unsigned(kSecret.size()));
  keys.setAuthenticationMode(RTPAuthenticationMode::MMH_4);
  keys.setEncryptionMode(RTPEncryptionMode::AES);
}

// A port with its UDP layer and one RTP session on port 5004.
struct Port : Bench::StackPort {
  // The UDP layer is built and registered inside `run` with its `Internal` token; the session is
  // made afterwards, outside `run`, from the finished stack.
  Port() {
    run([this](Internal in) {
      mUDP = std::make_shared<UDPProtocol>(in, *mIPv4);
      mIPv4->registerProtocol(in, IPProtNum::UDP, *mUDP);
      add<IPv4Protocol>(mUDP, 17);
      configure(in);
    });
    mSession = std::make_shared<RTPSession>(mStack);
  }
  // The session is stopped before `mUDP` is released, and that release is done inside `run`, like
  // its creation.
  ~Port() {
    mSession->stop(External());
    run([this](Internal) { mUDP.reset(); });
  }

  std::shared_ptr<UDPProtocol> mUDP;
  std::shared_ptr<RTPSession> mSession;
};

// 128 frames of RTP packets with `size` octets of payload from a peer to port 5004.
std::vector<Bytes> Frames(std::size_t size, bool secured) {
  RTPSecurityKeys keys;
  if (secured) Secure(keys);
  RTPPayloadBlock block(std::vector<std::uint8_t>(size, 0x5A), std::uint32_t(size), 0, 0, 0, 160, false, 7, {}, 1000);
  RTPOutboundResults results;
  std::vector<Bytes> frames;
  // `block.consume` is called once per frame, so the block yields `Bench::kBatch` packets in a
  // row.
  for (unsigned i = 0; i < Bench::kBatch; ++i) {
    Packet packet;
    block.consume(packet, results);
    if (secured) {
      // The IV is derived from the first 12 octets, and only the octets after them are encrypted.
      // Authentication runs last, so it works on the encrypted packet.
      std::vector<std::uint8_t> iv =
          RTPInitializationVector(packet.data(), 12, keys.mIVKey.data(), 16, keys.mEncryptionKey.data(), 16, 0);
      RTPEncryptOutboundMessage(iv.data(), packet.data() + 12, std::uint16_t(packet.size() - 12), keys.mEncryptionKey);
      RTPAuthenticateOutboundMessage(packet, RTPAuthenticationMode::MMH_4, iv.data(), 16, keys, false);
    }
    // Headers are prepended from the inside out: UDP, then IPv4, then the 14-octet Ethernet header
    // (local MAC as destination, peer MAC as source, EtherType 0x0800 for IPv4).
    MakeUDPv4Packet(packet, 6000, 5004, Bench::PeerIP(0), Bench::kLocalIP);
    MakeIPv4Packet(packet, IPProtNum::UDP, Bench::PeerIP(0), Bench::kLocalIP, IPv4OptionData());
    std::uint8_t* ethernet = packet.prepend(14);
    std::copy(Bench::kLocalMAC.bytes().begin(), Bench::kLocalMAC.bytes().end(), ethernet);
    const MACAddress peer = Bench::PeerMAC(0);
    std::copy(peer.bytes().begin(), peer.bytes().end(), ethernet + 6);
    ethernet[12] = 0x08;
    ethernet[13] = 0x00;
    // Each frame is copied out as plain bytes, so the same batch can be handed to the port again
    // in every round.
    frames.emplace_back(packet.data(), packet.data() + packet.size());
  }
  return frames;
}

// Packets per second of the session's send loop without a gap.
double SendRate(std::size_t size, bool secured) {
  Port port;
  std::vector<RTPPayloadBlock> blocks{
      RTPPayloadBlock(std::vector<std::uint8_t>(size, 0x5A), std::uint32_t(size), 0, 0, 0, 160, false, 7, {}, kSent)};
  port.run([&](Internal in) {
    if (secured) {
      port.mSession->setOutboundSecret(kSecret);
      port.mSession->setOutboundAuthenticationProtocol(RTPAuthenticationMode::MMH_4);
      port.mSession->setOutboundEncryptionProtocol(RTPEncryptionMode::AES);
    }
    port.mSession->setInterpacketGap(in, 0);
    port.mSession->setPayloadBlocks(in, blocks);
  });
  // The clock starts before `startOutbound`, so the session's start-up is part of the measured
  // time.
  const auto begin = Clock::now();
  port.mSession->startOutbound(External(), Bench::PeerIP(0), 5004, 5004);
  while (port.run([&](Internal) { return port.mSent; }) < kSent) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  return kSent / std::chrono::duration<double>(Clock::now() - begin).count();
}

// Packets per second of the receive path, handed up in batches of 128.
// `counted` tells how many packets of the first batch passed the checks (the repeats count as late).
double ReceiveRate(std::size_t size, bool secured, std::uint64_t rounds, double& counted) {
  Port port;
  const std::vector<Bytes> frames = Frames(size, secured);
  port.run([&](Internal in) {
    if (secured) {
      port.mSession->setInboundSecret(kSecret);
      port.mSession->setInboundAuthenticationProtocol(RTPAuthenticationMode::MMH_4);
      port.mSession->setInboundEncryptionProtocol(RTPEncryptionMode::AES);
    }
    port.mSession->startInbound(in, 5004);
  });
  const auto begin = Clock::now();
  for (std::uint64_t r = 0; r < rounds; ++r) port.receive(frames);
  // Every frame handed up is counted, whether or not the session accepted it. For example, 200
  // rounds of 128 frames is 25600 packets.
  const double rate = rounds * frames.size() / std::chrono::duration<double>(Clock::now() - begin).count();
  counted = port.run([&](Internal in) {
    const auto& sources = port.mSession->getInboundResults(in).mSources;
    // This is the received count of the first source only, and 0.0 if the session recorded no
    // source.
    return sources.empty() ? 0.0 : double(sources.begin()->second.mReceived);
  });
  return rate;
}

void BM_Send(benchmark::State& state) {
  const auto size = static_cast<std::size_t>(state.range(0));
  double secured = 0, clear = 0;
  // Each benchmark runs a single iteration. The secured and clear rates come from the same
  // iteration, so their ratio compares two runs made under the same conditions.
  for (auto _ : state) {
    secured = SendRate(size, true);
    clear = SendRate(size, false);
  }
  state.counters["packets_per_s"] = secured;
  // A clear rate of zero yields a ratio of 0 instead of a division by zero.
  state.counters["ratio_to_clear"] = clear > 0 ? secured / clear : 0;
}

void BM_Receive(benchmark::State& state) {
  const auto size = static_cast<std::size_t>(state.range(0));
  double secured = 0, clear = 0, counted = 0, counted_clear = 0;
  for (auto _ : state) {
    secured = ReceiveRate(size, true, 200, counted);
    clear = ReceiveRate(size, false, 200, counted_clear);
  }
  state.counters["counted"] = counted;
  state.counters["counted_clear"] = counted_clear;
  state.counters["packets_per_s"] = secured;
  state.counters["ratio_to_clear"] = clear > 0 ? secured / clear : 0;
}

// Each `Arg` is the payload size read through `state.range(0)`. One iteration is enough because
// `SendRate` and `ReceiveRate` time themselves.
BENCHMARK(BM_Send)->Arg(172)->Arg(1500)->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Receive)->Arg(172)->Arg(1500)->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace

// Supplies `main`, which runs both registered benchmarks with their two sizes each.
BENCHMARK_MAIN();
