#pragma once

#include "../ipv6types/IPv6TestPackets.h"
#include "../link/PcapTestFile.h"

#include <Calverin/MACAddress.h>
#include <Calverin/Stack/EtherType.h>
#include <Calverin/Stack/EthernetProtocol.h>
#include <Calverin/Stack/ICMPv6Protocol.h>
#include <Calverin/Stack/IPv6Protocol.h>
#include <Calverin/Stack/L1Protocol.h>
#include <Calverin/Stack/ProtocolStack.h>
#include <Calverin/Stack/ReceivedBytes.h>

#include <TestPattern.h>

#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>
#include <typeindex>
#include <vector>

namespace Calverin {
namespace Testing {

inline const MACAddress kHostMAC({0x00, 0x11, 0x22, 0x33, 0x44, 0x55});
inline const MACAddress kNeighborMAC({0x02, 0x00, 0x00, 0x00, 0x00, 0x0b});
inline const IPv6Address kLinkLocal = IPv6Address::FromString("fe80::211:22ff:fe33:4455");
inline const IPv6Address kNeighborLL = IPv6Address::FromString("fe80::b");
inline const IPv6Address kAllNodes = IPv6Address::FromString("ff02::1");

// One port's IPv6 stack as a traffic port builds it: a bottom layer whose sent frames are
// recorded, Ethernet with MAC 00:11:22:33:44:55, IPv6 over Ethernet (EtherType 0x86DD) and
// the ICMPv6 echo protocol entered under (IPv6Protocol, 58). The peer is played by handing
// frames, sized exactly, to the Ethernet layer.
class IPv6TestBed {
 public:
  static constexpr Stack::ReceivedBytes::TimePoint kReceiveTime =
      Stack::ReceivedBytes::TimePoint(std::chrono::seconds(1700000000));

  template <typename F>
  auto run(F&& f) {
    return mStack.getScheduler().do_dispatch(std::forward<F>(f)).get();
  }

  explicit IPv6TestBed(bool withICMP = true) : mStack(Stack::ProtocolStackConfig()) {
    run([&](Stack::Internal in) {
      mL1 = Stack::L1Protocol::Create(in, mStack);
      mL1->mPushFunction = [this](Stack::Internal, Stack::Packet& p) {
        std::lock_guard<std::mutex> lock(mMutex);
        mSent.emplace_back(p.data(), p.data() + p.size());
      };
      mEthernet = std::make_shared<Stack::EthernetProtocol>(in, *mL1);
      mEthernet->setLocalMAC(in, kHostMAC);
      add<Stack::L1Protocol>(mEthernet, 0);
      mIPv6 = Stack::IPv6Protocol::Create(in, *mEthernet);
      mEthernet->registerProtocol(in, Stack::EtherType::IPv6(), *mIPv6);
      add<Stack::EthernetProtocol>(mIPv6, 0x86dd);
      if (withICMP) {
        mICMP = std::make_shared<Stack::ICMPv6Protocol>(in, *mIPv6);
        add<Stack::IPv6Protocol>(mICMP, 58);
      }
    });
  }

  ~IPv6TestBed() {
    if (mStack.getScheduler().stopped()) return;
    // Top layer first: sessions leave their lower sessions while those still exist.
    run([this](Stack::Internal) {
      mUpper.clear();
      mICMP.reset();
      mIPv6.reset();
      mEthernet.reset();
      mStack.dropUpperLayers();
    });
    run([](Stack::Internal) {});  // deferred session releases
    run([this](Stack::Internal) { mL1->mPushFunction.clear(); });
  }

  // Enters a layer in the stack's registry under its lower layer and number; stack thread only.
  template <typename Lower>
  void add(std::shared_ptr<Stack::Protocol> layer, unsigned number) {
    mStack.enter<Lower>(std::move(layer), number);
  }
  // An upper layer of IPv6 for a next header, kept until the bed goes. Entered on the stack
  // thread: the layer's own timers (the delayed router solicitation among them) walk the
  // registry there, and a registry growing under them from the test thread frees what they read.
  template <typename Layer>
  Layer& addUpper(unsigned nextHeader, std::shared_ptr<Layer> layer) {
    return *run([&](Stack::Internal in) { return &addUpper(in, nextHeader, std::move(layer)); });
  }
  // The same from a task already on the stack thread.
  template <typename Layer>
  Layer& addUpper(Stack::Internal, unsigned nextHeader, std::shared_ptr<Layer> layer) {
    Layer& added = *layer;
    mUpper.push_back(layer);
    add<Stack::IPv6Protocol>(layer, nextHeader);
    return added;
  }

  void receive(Stack::Internal in, const Bytes& frame) {
    const Bytes exact = frame;  // sized exactly: reads past the end are caught
    const Stack::ReceivedBytes data(exact.data(), exact.size(), kReceiveTime);
    mEthernet->mPopFunction(in, *mL1, data);
  }
  // An IPv6 packet in a frame from the peer's MAC to the host's (or to a group's MAC).
  void receiveIPv6(Stack::Internal in, const Bytes& packet, const MACAddress& from = kNeighborMAC,
                   const MACAddress& to = kHostMAC) {
    Bytes f(to.bytes().begin(), to.bytes().end());
    f.insert(f.end(), from.bytes().begin(), from.bytes().end());
    f.push_back(0x86);
    f.push_back(0xdd);
    f.insert(f.end(), packet.begin(), packet.end());
    receive(in, f);
  }

  std::vector<Bytes> sent() {
    std::lock_guard<std::mutex> lock(mMutex);
    return mSent;
  }
  void clearSent() {
    std::lock_guard<std::mutex> lock(mMutex);
    mSent.clear();
  }
  // The frames that f sends on the stack thread. Cleared and read within the same task: the
  // layer's own timers (a router solicitation falling due) cannot add frames in between.
  template <typename F>
  std::vector<Bytes> sentBy(F&& f) {
    return run([&](Stack::Internal in) {
      clearSent();
      f(in);
      return sent();
    });
  }
  // The sent frames that carry ICMPv6 of the type (router and neighbour solicitations of the
  // layer's own timers go out meanwhile).
  std::vector<Bytes> sentICMPv6(std::uint8_t type) {
    std::vector<Bytes> found;
    for (const Bytes& f : sent())
      if (f.size() >= 55 && f[12] == 0x86 && f[13] == 0xdd && f[20] == 58 && f[54] == type) found.push_back(f);
    return found;
  }

  Stack::ProtocolStack mStack;
  std::shared_ptr<Stack::L1Protocol> mL1;
  std::shared_ptr<Stack::EthernetProtocol> mEthernet;
  std::shared_ptr<Stack::IPv6Protocol> mIPv6;
  std::shared_ptr<Stack::ICMPv6Protocol> mICMP;

 private:
  std::vector<std::shared_ptr<Stack::Protocol>> mUpper;
  std::mutex mMutex;
  std::vector<Bytes> mSent;
};

// The IPv6 packet of a sent frame without VLAN tags.
inline Bytes IPv6Of(const Bytes& frame) { return Bytes(frame.begin() + 14, frame.end()); }

}  // namespace Testing
}  // namespace Calverin
