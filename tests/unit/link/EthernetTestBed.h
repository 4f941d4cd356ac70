#pragma once

#include <Calverin/Stack/EthernetProtocol.h>
#include <Calverin/Stack/EthernetSession.h>
#include <Calverin/Stack/L1Protocol.h>
#include <Calverin/Stack/Packet.h>
#include <Calverin/Stack/ProtocolStack.h>
#include <Calverin/Stack/ReceivedBytes.h>

#include <RecordingLayer.h>

#include <chrono>
#include <cstdint>
#include <memory>
#include <vector>

namespace Calverin {
namespace Testing {

using Bytes = std::vector<std::uint8_t>;

inline const MACAddress kLocal({0x02, 0x00, 0x00, 0x00, 0x00, 0xaa});
inline const MACAddress kPeer({0x02, 0x00, 0x00, 0x00, 0x00, 0xbb});
inline const MACAddress kBroadcast({0xff, 0xff, 0xff, 0xff, 0xff, 0xff});

// A port's bottom layer whose sent frames are collected, an Ethernet layer on it and two
// upper layers (registered as IPv4 and ARP). Everything is built, used and torn down on the
// stack thread through run().
class EthernetTestBed {
 public:
  // Runs f on the stack thread and waits for its result.
  template <typename F>
  auto run(F&& f) {
    return mStack.getScheduler().do_dispatch(std::forward<F>(f)).get();
  }

  EthernetTestBed() : mStack(Stack::ProtocolStackConfig()) {
    run([this](Stack::Internal in) {
      mL1 = Stack::L1Protocol::Create(in, mStack);
      mL1->mPushFunction = [this](Stack::Internal, Stack::Packet& p) { mSent.emplace_back(p.data(), p.data() + p.size()); };
      mEthernet = std::make_shared<Stack::EthernetProtocol>(in, *mL1);
      mIPv4 = std::make_unique<RecordingLayer>(mStack, *mEthernet);
      mARP = std::make_unique<RecordingLayer>(mStack, *mEthernet);
      mEthernet->registerProtocol(in, Stack::EtherType::IPv4(), *mIPv4);
      mEthernet->registerProtocol(in, Stack::EtherType::ARP(), *mARP);
    });
  }
  ~EthernetTestBed() {
    if (mStack.getScheduler().stopped()) {  // nothing runs on the stack thread any more
      mEthernet.reset();
      mIPv4.reset();
      mARP.reset();
      return;
    }
    run([this](Stack::Internal) { mEthernet.reset(); });
    run([this](Stack::Internal) {  // after deferred session releases
      mIPv4.reset();
      mARP.reset();
      mL1->mPushFunction.clear();
    });
  }

  // Hands a frame to the Ethernet layer as the bottom layer would.
  void receive(Stack::Internal in, const Bytes& frame) {
    const Bytes exact = frame;  // sized exactly: reads past the end are caught
    const Stack::ReceivedBytes data(exact.data(), exact.size(), kReceiveTime);
    mEthernet->mPopFunction(in, *mL1, data);
  }

  static constexpr Stack::ReceivedBytes::TimePoint kReceiveTime =
      Stack::ReceivedBytes::TimePoint(std::chrono::seconds(1700000000));

  Stack::ProtocolStack mStack;
  std::shared_ptr<Stack::L1Protocol> mL1;
  std::shared_ptr<Stack::EthernetProtocol> mEthernet;
  std::unique_ptr<RecordingLayer> mIPv4, mARP;
  std::vector<Bytes> mSent;
};

// A frame with the given addresses, tags (TPID, TCI) from the outermost, EtherType and payload.
inline Bytes MakeFrame(const MACAddress& destination, const MACAddress& source,
                       const std::vector<std::pair<std::uint16_t, std::uint16_t>>& tags, std::uint16_t etherType,
                       const Bytes& payload) {
  Bytes f(destination.bytes().begin(), destination.bytes().end());
  f.insert(f.end(), source.bytes().begin(), source.bytes().end());
  auto put16 = [&](std::uint16_t v) {
    f.push_back(static_cast<std::uint8_t>(v >> 8));
    f.push_back(static_cast<std::uint8_t>(v));
  };
  for (const auto& t : tags) {
    put16(t.first);
    put16(t.second);
  }
  put16(etherType);
  f.insert(f.end(), payload.begin(), payload.end());
  return f;
}

}  // namespace Testing
}  // namespace Calverin
