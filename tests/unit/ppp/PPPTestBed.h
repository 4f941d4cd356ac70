/*
 * Builds one port's protocol stack on the scheduler over a bottom layer whose push function
 * records each outgoing frame, so tests can inject received Ethernet frames and inspect what the
 * stack sent. Free helpers compose PPPoE headers, discovery tags and control packets with
 * big-endian length fields. receive() wraps a payload in an Ethernet header addressed to the port
 * and hands it to Ethernet's pop function. open, discover and startLink build on one another in
 * that order. Stack objects are touched through run(), while the record is mutex-guarded because
 * frames can also arrive outside run(), as when a retransmission timer fires.
 */
#pragma once

#include <Calverin/MACAddress.h>
#include <Calverin/Stack/EtherType.h>
#include <Calverin/Stack/EthernetProtocol.h>
#include <Calverin/Stack/IPv4Protocol.h>
#include <Calverin/Stack/L1Protocol.h>
#include <Calverin/Stack/PPP/PPPLink.h>
#include <Calverin/Stack/PPP/PPPoEDiscoveryProtocol.h>
#include <Calverin/Stack/PPP/PPPoESession.h>
#include <Calverin/Stack/PPP/PPPoESessionProtocol.h>
#include <Calverin/Stack/Packet.h>
#include <Calverin/Stack/ProtocolStack.h>
#include <Calverin/Stack/ReceivedBytes.h>

#include <chrono>
#include <cstdint>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace Calverin {
namespace Testing {

using Bytes = std::vector<std::uint8_t>;

inline const MACAddress kPortMAC({0x00, 0x11, 0x22, 0x33, 0x44, 0x55});
inline const MACAddress kACMAC({0x02, 0x00, 0x00, 0x00, 0x00, 0xac});
inline const MACAddress kOtherMAC({0x02, 0x00, 0x00, 0x00, 0x00, 0xee});
constexpr std::uint16_t kSessionId = 0x1234;

// Concatenates the parts in order; an empty list gives an empty vector.
inline Bytes Cat(std::initializer_list<Bytes> parts) {
  Bytes all;
  for (const Bytes& p : parts) all.insert(all.end(), p.begin(), p.end());
  return all;
}
inline Bytes Text(const std::string& s) { return Bytes(s.begin(), s.end()); }
// Big-endian 16 bits, e.g. 0x1234 gives {0x12, 0x34}; higher bits are dropped.
inline Bytes Be16(unsigned v) { return Bytes{std::uint8_t(v >> 8), std::uint8_t(v)}; }
// A discovery tag: 2-octet type, 2-octet length of the value, then the value.
inline Bytes Tag(unsigned type, const Bytes& value) { return Cat({Be16(type), Be16(unsigned(value.size())), value}); }
// A PPPoE header (version/type 0x11) in front of the payload.
inline Bytes PPPoE(std::uint8_t code, std::uint16_t session, const Bytes& payload) {
  return Cat({Bytes{0x11, code}, Be16(session), Be16(unsigned(payload.size())), payload});
}
// A control packet: code, id, length, data.
inline Bytes Control(std::uint8_t code, std::uint8_t id, const Bytes& data = {}) {
  // The length counts the 4-octet header, e.g. Control(5, 0x77) is {5, 0x77, 0, 4}.
  return Cat({Bytes{code, id}, Be16(unsigned(4 + data.size())), data});
}

// One port's stack down to a recording bottom layer: Ethernet with the port's MAC and the
// PPPoE discovery layer (which brings the session layer and the PPP link). The access
// concentrator is played by handing frames to Ethernet.
class PPPTestBed {
 public:
  struct Sent {
    MACAddress destination;
    std::uint16_t etherType;
    Bytes payload;  // behind the Ethernet header
    // The PPP protocol and information field of a session frame.
    std::uint16_t protocol() const { return std::uint16_t(payload.at(6) << 8 | payload.at(7)); }
    Bytes info() const { return Bytes(payload.begin() + 8, payload.end()); }
  };

  template <typename F>
  auto run(F&& f) {
    // Blocks until the scheduler has run f and returns its result.
    return mStack.getScheduler().do_dispatch(std::forward<F>(f)).get();
  }

  PPPTestBed() : mStack(Stack::ProtocolStackConfig()) {
    run([&](Stack::Internal in) {
      mL1 = Stack::L1Protocol::Create(in, mStack);
      // Every frame the stack pushes down is recorded instead of transmitted.
      mL1->mPushFunction = [this](Stack::Internal, Stack::Packet& p) { record(p); };
      mEthernet = std::make_shared<Stack::EthernetProtocol>(in, *mL1);
      mEthernet->setLocalMAC(in, kPortMAC);
      mStack.enter<Stack::L1Protocol>(mEthernet, 0);
      auto discovery = std::make_shared<Stack::PPPoEDiscoveryProtocol>(in, *mEthernet);
      mEthernet->registerProtocol(in, Stack::EtherType::PPPoEDiscovery(), *discovery);
      mDiscovery = discovery.get();
      mStack.enter<Stack::EthernetProtocol>(discovery, Stack::EtherType::PPPoEDiscovery().getValue());
      // The link is owned by the discovery layer, so mLink and mDiscovery are non-owning and valid
      // only while that layer lives.
      mLink = &mDiscovery->getPPPProtocol();
    });
  }

  // Teardown first drops the upper layers, then makes one empty pass through the scheduler, and
  // unhooks the recorder last.
  ~PPPTestBed() {
    run([this](Stack::Internal) {
      mEthernet.reset();
      mStack.dropUpperLayers();
    });
    run([](Stack::Internal) {});
    run([this](Stack::Internal) { mL1->mPushFunction.clear(); });
  }

  void receive(const MACAddress& from, std::uint16_t etherType, const Bytes& payload) {
    // Destination first, then source, then EtherType, so each frame is addressed to this port.
    Bytes frame(kPortMAC.bytes().begin(), kPortMAC.bytes().end());
    frame.insert(frame.end(), from.bytes().begin(), from.bytes().end());
    const Bytes type = Be16(etherType);
    frame.insert(frame.end(), type.begin(), type.end());
    frame.insert(frame.end(), payload.begin(), payload.end());
    run([&](Stack::Internal in) {
      const Stack::ReceivedBytes data(frame.data(), frame.size(), std::chrono::system_clock::now());
      mEthernet->mPopFunction(in, *mL1, data);
    });
  }
  void discovery(std::uint8_t code, std::uint16_t session, const Bytes& tags, const MACAddress& from = kACMAC) {
    receive(from, 0x8863, PPPoE(code, session, tags));
  }
  // A PPP frame of the session.
  void ppp(std::uint16_t protocol, const Bytes& info, const MACAddress& from = kACMAC,
           std::uint16_t session = kSessionId) {
    // EtherType 0x8864 with PPPoE code 0, carrying the 2-octet PPP protocol ahead of the
    // information field.
    receive(from, 0x8864, PPPoE(0, session, Cat({Be16(protocol), info})));
  }

  // Starts discovery; outcomes land in mOutcomes ("session:<id>" or the failure's what()).
  void open(const std::string& service = "svc") {
    run([&](Stack::Internal in) {
      mDiscovery->openSession(in, service, [this](Stack::Internal, std::future<Stack::PPPoESession&> f) {
        try {
          mOutcomes.push_back("session:" + std::to_string(f.get().getSessionId()));
        } catch (const std::exception& e) {
          mOutcomes.push_back(e.what());
        }
      });
    });
  }
  // Discovery through to an open session with the access concentrator.
  void discover(const std::string& service = "svc") {
    open(service);
    // An offer (code 0x07) carrying the service name and a cookie tag, then code 0x65 assigning
    // kSessionId.
    discovery(0x07, 0, Cat({Tag(0x0101, Text(service)), Tag(0x0104, Text("cookie"))}));
    discovery(0x65, kSessionId, Tag(0x0101, Text(service)));
  }
  // Starts the link on the session; outcomes land in mLinkOutcomes.
  void startLink() {
    run([&](Stack::Internal in) {
      // Precondition: discover has completed, otherwise the session pointer is dereferenced
      // without a check.
      Stack::PPPoESession* session = mDiscovery->getSessionProtocol().getSession();
      mLink->start(in, *session, [this](Stack::Internal, std::future<void> f) {
        try {
          f.get();
          mLinkOutcomes.push_back("up");
        } catch (const std::exception& e) {
          mLinkOutcomes.push_back(e.what());
        }
      });
    });
  }

  // Returns a copy, so callers may iterate while new frames are being recorded.
  std::vector<Sent> sent() {
    std::lock_guard<std::mutex> lock(mMutex);
    return mSent;
  }
  std::vector<Sent> sentPPP(std::uint16_t protocol) {
    std::vector<Sent> found;
    for (const Sent& s : sent())
      if (s.etherType == 0x8864 && s.protocol() == protocol) found.push_back(s);
    return found;
  }
  void clearSent() {
    std::lock_guard<std::mutex> lock(mMutex);
    mSent.clear();
  }

  Stack::ProtocolStack mStack;
  std::shared_ptr<Stack::L1Protocol> mL1;
  std::shared_ptr<Stack::EthernetProtocol> mEthernet;
  Stack::PPPoEDiscoveryProtocol* mDiscovery = nullptr;
  Stack::PPPLink* mLink = nullptr;
  std::vector<std::string> mOutcomes;
  std::vector<std::string> mLinkOutcomes;

 private:
  void record(const Stack::Packet& p) {
    std::lock_guard<std::mutex> lock(mMutex);
    Sent s;
    // The first 6 octets are the destination MAC, octets 12 and 13 the EtherType, and the payload
    // starts at 14.
    s.destination = MACAddress({p.data()[0], p.data()[1], p.data()[2], p.data()[3], p.data()[4], p.data()[5]});
    s.etherType = std::uint16_t(p.data()[12] << 8 | p.data()[13]);
    s.payload.assign(p.data() + 14, p.data() + p.size());
    mSent.push_back(std::move(s));
  }

  // Guards mSent against reads from the test thread while frames are recorded on the stack's side.
  std::mutex mMutex;
  std::vector<Sent> mSent;
};

}  // namespace Testing
}  // namespace Calverin
