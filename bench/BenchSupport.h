#pragma once

#include <Calverin/Engine/PacketInfo.h>
#include <Calverin/Engine/RxBatch.h>
#include <Calverin/Stack/ProtocolStack.h>
#include <Calverin/Stack/ReceivedBytes.h>

#include <StackLayers.h>
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <vector>

namespace Calverin {
namespace Bench {

using Clock = std::chrono::steady_clock;
using Bytes = std::vector<std::uint8_t>;

constexpr unsigned kBatch = 128;
inline const MACAddress kLocalMAC({0x02, 0, 0, 0, 0, 0x0a});
inline const IPv4Address kLocalIP(10, 0, 0, 1);

inline MACAddress PeerMAC(unsigned i) { return MACAddress({0x02, 0, 0, 0, 1, std::uint8_t(i % 32)}); }
inline IPv4Address PeerIP(unsigned i) { return IPv4Address(10, 0, 0, std::uint8_t(100 + i % 32)); }

// Where the port's sent frames are copied to; a base of the port so that it outlives the layers.
struct FrameSink {
  Bytes mSink = Bytes(2048);
  std::uint64_t mSent = 0;
};

// One port's stack whose bottom layer copies every sent frame into a sink. The user adds the
// layers above IPv4 and then calls configure().
struct StackPort : FrameSink, Testing::StackLayers {
  StackPort()
      : StackLayers(kLocalMAC, [this](Stack::Internal, Stack::Packet& p) {
          std::memcpy(mSink.data(), p.data(), std::min(p.size(), mSink.size()));
          ++mSent;
        }) {}

  // The port's address, and the 32 peers known to ARP.
  void configure(Stack::Internal in) {
    mIPv4->reconfigure(in, kLocalIP, IPv4Address(), IPv4Address(255, 255, 255, 0));
    for (unsigned i = 0; i < 32; ++i) mARP->addToCache(in, PeerIP(i), PeerMAC(i));
  }

  // One batch handed up as the traffic port does, in one task of the stack thread.
  void receive(const std::vector<Bytes>& frames) {
    run([&](Stack::Internal in) {
      const auto now = std::chrono::system_clock::now();
      for (const auto& f : frames) mEthernet->mPopFunction(in, *mL1, Stack::ReceivedBytes(f.data(), f.size(), now));
    });
  }
};

// The frames copied in (as the port copies received frames) and each copied out again, as
// the answers are, in batches handed to the same stack thread.
inline double BaselineFramesPerSecond(StackPort& port, const std::vector<Bytes>& frames, std::uint64_t rounds) {
  Bytes in(2048), out(2048);
  const auto start = Clock::now();
  for (std::uint64_t r = 0; r < rounds; ++r) {
    port.run([&](Stack::Internal) {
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

// A received frame as the receive path hands it on: classified, not yet copied.
inline RxPacket ClassifiedPacket(const Bytes& frame) {
  RxPacket packet;
  packet.mData = frame.data();
  packet.mLength = static_cast<uint32_t>(frame.size());
  packet.mPacketInfo = ClassifyFrame(frame.data(), packet.mLength);
  return packet;
}

}  // namespace Bench
}  // namespace Calverin
