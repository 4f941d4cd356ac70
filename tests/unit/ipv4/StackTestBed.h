#pragma once

#include <Calverin/Stack/IPv4Fragmentation.h>
#include <Calverin/Stack/IPv4OverEthernet.h>
#include <Calverin/Stack/IPv4Protocol.h>
#include <Calverin/Stack/Packet.h>
#include <Calverin/Stack/ReceivedBytes.h>
#include <Calverin/Stack/UDPProtocol.h>

#include <RecordingLayer.h>
#include <StackLayers.h>
#include <TestPattern.h>

#include <chrono>
#include <cstdint>
#include <cstring>
#include <memory>
#include <mutex>
#include <vector>

namespace Calverin {
namespace Testing {

using Bytes = std::vector<std::uint8_t>;

inline const MACAddress kLocalMAC({0x02, 0x00, 0x00, 0x00, 0x00, 0x0a});
inline const MACAddress kPeerMAC({0x02, 0x00, 0x00, 0x00, 0x00, 0x0b});
inline const MACAddress kGatewayMAC({0x02, 0x00, 0x00, 0x00, 0x00, 0xfe});
inline const MACAddress kBroadcastMAC({0xff, 0xff, 0xff, 0xff, 0xff, 0xff});
inline const IPv4Address kLocalIP(10, 0, 0, 1);
inline const IPv4Address kPeerIP(10, 0, 0, 2);
inline const IPv4Address kGatewayIP(10, 0, 0, 254);
inline const IPv4Address kNetmask(255, 255, 255, 0);

inline std::uint16_t Read16(const Bytes& b, std::size_t at) { return std::uint16_t(b[at] << 8 | b[at + 1]); }

// An Ethernet frame around a payload.
inline Bytes Frame(const MACAddress& destination, const MACAddress& source, std::uint16_t etherType,
                   const Bytes& payload) {
  Bytes f(destination.bytes().begin(), destination.bytes().end());
  f.insert(f.end(), source.bytes().begin(), source.bytes().end());
  f.push_back(static_cast<std::uint8_t>(etherType >> 8));
  f.push_back(static_cast<std::uint8_t>(etherType));
  f.insert(f.end(), payload.begin(), payload.end());
  return f;
}

// An IPv4 datagram with a correct header checksum.
inline Bytes Datagram(const IPv4Address& source, const IPv4Address& destination, std::uint8_t protocol,
                      const Bytes& payload, std::uint16_t id = 0x4242, std::uint16_t flags = 0, std::uint8_t tos = 0) {
  Stack::IPv4Header h;
  h.setVersionAndHeaderLength(20);
  h.typeOfService = tos;
  h.setTotalLength(static_cast<std::uint16_t>(20 + payload.size()));
  h.setIdentification(id);
  h.setFlagsAndFragmentOffset(flags);
  h.timeToLive = 64;
  h.protocol = protocol;
  h.setSource(source);
  h.setDestination(destination);
  h.checksum = Stack::CalculateIPv4HeaderChecksum(reinterpret_cast<const unsigned char*>(&h), 5);
  Bytes d(reinterpret_cast<const std::uint8_t*>(&h), reinterpret_cast<const std::uint8_t*>(&h) + sizeof h);
  d.insert(d.end(), payload.begin(), payload.end());
  return d;
}

// A UDP header and payload; the checksum is left zero (receivers do not check it).
inline Bytes UDP(std::uint16_t sourcePort, std::uint16_t destinationPort, const Bytes& payload,
                 int lengthField = -1) {
  const std::uint16_t length = static_cast<std::uint16_t>(lengthField < 0 ? 8 + payload.size() : lengthField);
  Bytes u = {std::uint8_t(sourcePort >> 8), std::uint8_t(sourcePort), std::uint8_t(destinationPort >> 8),
             std::uint8_t(destinationPort), std::uint8_t(length >> 8), std::uint8_t(length), 0, 0};
  u.insert(u.end(), payload.begin(), payload.end());
  return u;
}

inline Stack::Packet PacketOf(const Bytes& payload) {
  Stack::Packet p;
  if (!payload.empty()) p.push_front(payload.data(), payload.size());
  else p.prepend(0);
  return p;
}

// Frames the bottom layer sent; a base of the test bed so that it outlives the layers.
class SentFrames {
 public:
  std::vector<Bytes> sent() {
    std::lock_guard<std::mutex> lock(mMutex);
    return mSent;
  }
  void clearSent() {
    std::lock_guard<std::mutex> lock(mMutex);
    mSent.clear();
  }

 protected:
  void record(const Stack::Packet& p) {
    std::lock_guard<std::mutex> lock(mMutex);
    mSent.emplace_back(p.data(), p.data() + p.size());
  }

 private:
  std::mutex mMutex;
  std::vector<Bytes> mSent;
};

// One port's stack as a traffic port builds it: a bottom layer whose sent frames are
// recorded, Ethernet, IPv4 over Ethernet with ARP, and a UDP layer, all entered in the
// stack's registry. The peer side is played by handing frames to the bottom layer's upper.
class StackTestBed : public SentFrames, public StackLayers {
 public:
  static constexpr Stack::ReceivedBytes::TimePoint kReceiveTime =
      Stack::ReceivedBytes::TimePoint(std::chrono::seconds(1700000000));

  explicit StackTestBed(bool withUDP = true, std::chrono::milliseconds arpInterval = std::chrono::milliseconds(1000))
      : StackLayers(kLocalMAC, [this](Stack::Internal, Stack::Packet& p) { record(p); },
                    [&](Stack::Internal in, Stack::ARPProtocol& arp) { arp.setRetryInterval(in, arpInterval); }) {
    run([&](Stack::Internal in) {
      mIPv4->reconfigure(in, kLocalIP, kGatewayIP, kNetmask);
      if (withUDP) {
        mUDP = std::make_shared<Stack::UDPProtocol>(in, *mIPv4);
        mIPv4->registerProtocol(in, Stack::IPProtNum::UDP, *mUDP);
        add<Stack::IPv4Protocol>(mUDP, 17);
      }
    });
  }

  ~StackTestBed() {
    if (mStack.getScheduler().stopped()) return;
    run([this](Stack::Internal) { mUDP.reset(); });
  }

  // Hands a frame to the Ethernet layer as the traffic port would, received at `time`.
  void receive(Stack::Internal in, const Bytes& frame, Stack::ReceivedBytes::TimePoint time = kReceiveTime) {
    const Bytes exact = frame;  // sized exactly: reads past the end are caught
    const Stack::ReceivedBytes data(exact.data(), exact.size(), time);
    mEthernet->mPopFunction(in, *mL1, data);
  }
  void receiveIPv4(Stack::Internal in, const Bytes& datagram, const MACAddress& from = kPeerMAC,
                   Stack::ReceivedBytes::TimePoint time = kReceiveTime) {
    receive(in, Frame(kLocalMAC, from, 0x0800, datagram), time);
  }
  // Teaches the ARP layer the peer, as an answered request would.
  void learn(Stack::Internal in, const IPv4Address& ip, const MACAddress& mac) { mARP->addToCache(in, ip, mac); }

  std::shared_ptr<Stack::UDPProtocol> mUDP;
};

}  // namespace Testing
}  // namespace Calverin
