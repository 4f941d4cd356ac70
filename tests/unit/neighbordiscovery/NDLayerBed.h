#pragma once

#include "../ipv6/IPv6TestBed.h"
#include "NDMessages.h"

#include <Calverin/Stack/Future.h>
#include <Calverin/Stack/IPv6Protocol.h>

#include <CallbackOutcome.h>
#include <WaitFor.h>

#include <chrono>
#include <memory>

namespace Calverin {
namespace Testing {

inline const IPv6Address kSolicitedNodes = kLinkLocal.getSolicitedNodeMulticast();

// One sent neighbour-discovery frame, read where an untagged frame holds its fields.
struct SentND {
  explicit SentND(const Bytes& f) : frame(f) {}
  MACAddress destinationMAC() const { return MACAddress({frame[0], frame[1], frame[2], frame[3], frame[4], frame[5]}); }
  std::uint8_t hopLimit() const { return frame[21]; }
  IPv6Address source() const { return At(22); }
  IPv6Address destination() const { return At(38); }
  std::uint8_t type() const { return frame[54]; }
  std::uint8_t flags() const { return frame[58]; }
  IPv6Address target() const { return At(62); }
  std::size_t messageSize() const { return frame.size() - 54; }
  // The bytes behind the fixed part of a solicitation or advertisement.
  Bytes options() const { return Bytes(frame.begin() + 78, frame.end()); }
  bool checksumVerifies() const { return Stack::SumICMPv6(source(), destination(), &frame[54], messageSize()) == 0xffff; }

  IPv6Address At(std::size_t at) const {
    IPv6Address::Bytes b;
    std::copy(frame.begin() + static_cast<std::ptrdiff_t>(at), frame.begin() + static_cast<std::ptrdiff_t>(at + 16),
              b.begin());
    return IPv6Address(b);
  }
  Bytes frame;
};

inline std::vector<SentND> SentOfType(IPv6TestBed& bed, std::uint8_t type) {
  std::vector<SentND> found;
  for (const Bytes& f : bed.sentICMPv6(type)) found.emplace_back(f);
  return found;
}

// The test bed with a short RetransTime, so that solicitation sequences end quickly.
class NDLayerBed : public IPv6TestBed {
  // Shared with the push hook: the layer's timers (a router solicitation falling due) still send
  // while the base bed tears the stack down, after this bed's own members are gone.
  struct TimedFrames {
    std::mutex mutex;
    std::vector<std::pair<std::chrono::steady_clock::time_point, Bytes>> frames;
  };
  std::shared_ptr<TimedFrames> mTimed = std::make_shared<TimedFrames>();

 public:
  static constexpr std::chrono::milliseconds kRetransTime{60};

  // Tests that answer a resolution in time take a longer RetransTime.
  explicit NDLayerBed(std::chrono::milliseconds retransTime = kRetransTime) {
    run([this, retransTime](Stack::Internal in) {
      mIPv6->setRetransTime(in, retransTime);
      // When each frame left, taken on the stack thread as it is sent.
      mL1->mPushFunction = [timed = mTimed, record = mL1->mPushFunction](Stack::Internal i, Stack::Packet& p) {
        {
          std::lock_guard<std::mutex> lock(timed->mutex);
          timed->frames.emplace_back(std::chrono::steady_clock::now(), Bytes(p.data(), p.data() + p.size()));
        }
        record(i, p);
      };
    });
  }

  // The frames sent since the bed was made, with the time each left (a router solicitation
  // drawn to leave at once may precede the recording).
  std::vector<std::pair<std::chrono::steady_clock::time_point, Bytes>> timedFrames() {
    std::lock_guard<std::mutex> lock(mTimed->mutex);
    return mTimed->frames;
  }

  // A neighbour-discovery message from a neighbour (its MAC) to the host.
  void receiveND(const NDPacket& packet, const MACAddress& from = kNeighborMAC, const MACAddress& to = kHostMAC) {
    run([&](Stack::Internal in) { receiveIPv6(in, packet.bytes, from, to); });
  }
  // The neighbour's solicited advertisement of its own address.
  void answer(const IPv6Address& neighbor, const MACAddress& mac, std::uint8_t flags = 0x60) {
    receiveND(NDMessage(136, NeighborBody(flags, neighbor, LinkLayerOption(2, mac)), neighbor, kLinkLocal), mac);
  }
};

}  // namespace Testing
}  // namespace Calverin
