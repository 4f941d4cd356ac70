#pragma once

#include <Calverin/Communication/Exceptions.h>
#include <Calverin/Controllers/Controller.h>
#include <Calverin/Controllers/IGMPController.h>
#include <Calverin/Controllers/IGMPMemberSessionController.h>
#include <Calverin/RPC/Server.h>
#include <Calverin/Controllers/SchedulableController.h>
#include <Calverin/Stack/IGMPProtocol.h>
#include <Calverin/Stack/IGMPv3MemberSession.h>
#include <Calverin/Stack/IPv4Fragmentation.h>
#include <Calverin/Stack/IPv4Header.h>
#include <Calverin/Stack/ReceivedBytes.h>

#include <RpcLoop.h>
#include <StackLayers.h>

#include <mutex>
#include <vector>

namespace Calverin {
namespace Testing {

using Bytes = std::vector<std::uint8_t>;

// A root controller over a port's lower layers (Ethernet, IPv4 at 10.0.0.1), standing in for
// the port controller; the frames the port sends are kept.
class PortRoot : public Controller<PortRoot>, public SchedulableController {
 public:
  // The stack is held by reference, so it must outlive the root.
  PortRoot(RPC::Server& server, Stack::ProtocolStack& stack) : Controller<PortRoot>(Root(), server), mStack(stack) {}
  const Stack::ProtocolStack& getProtocolStack() const override { return mStack; }
  Stack::ProtocolStack& getProtocolStack() override { return mStack; }
  void do_finalize() override {}

 private:
  Stack::ProtocolStack& mStack;
};

class SentLog {
 public:
  void record(const Stack::Packet& p) {
    // Each access locks mMutex, so record, called from the stack's send callback, does not overlap
    // the test's reads.
    std::lock_guard<std::mutex> lock(mMutex);
    mFrames.emplace_back(p.data(), p.data() + p.size());
  }
  // The IGMP messages sent, from the IGMP type on.
  std::vector<Bytes> igmp() {
    std::lock_guard<std::mutex> lock(mMutex);
    std::vector<Bytes> result;
    for (const Bytes& f : mFrames)
      if (f.size() > 38 && f[12] == 0x08 && f[13] == 0 && f[23] == 2)
        result.emplace_back(f.begin() + 14 + (f[14] & 0x0f) * 4, f.end());
    return result;
  }
  std::vector<Bytes> frames() {
    std::lock_guard<std::mutex> lock(mMutex);
    // The frames are returned as a copy made under the lock.
    return mFrames;
  }
  void clear() {
    std::lock_guard<std::mutex> lock(mMutex);
    mFrames.clear();
  }

 private:
  std::mutex mMutex;
  std::vector<Bytes> mFrames;
};

class IGMPControllerBed : public SentLog, public StackLayers {
 public:
  // The send callback records every outgoing packet into SentLog.
  IGMPControllerBed()
      : StackLayers(MACAddress({2, 0, 0, 0, 0, 1}), [this](Stack::Internal, Stack::Packet& p) { record(p); }),
        mRoot(*new PortRoot(mServer, mStack)),
        mIGMP(mRoot.createChild<IGMPController>()) {
    run([&](Stack::Internal in) {
      mIPv4->reconfigure(in, IPv4Address(10, 0, 0, 1), IPv4Address(10, 0, 0, 254), IPv4Address(255, 255, 255, 0));
    });
  }
  ~IGMPControllerBed() {
    mRoot.destroy();
    // The empty run makes the destructor wait for one more pass through the stack after destroy.
    run([](Stack::Internal) {});
  }

  IGMPMemberSessionController& member(Communication::IGMP::Version version, const IPv4Address& group) {
    // Initialize chooses the version; until it runs, Join, Leave and listening are refused.
    IGMPMemberSessionController& made = IGMPMemberSessionController::Create(mIGMP, group);
    made.Initialize(version);
    return made;
  }

  // A message from the querier 10.0.0.254, as the port would receive it.
  void receive(const Bytes& igmp, const IPv4Address& to) {
    run([&](Stack::Internal in) {
      Stack::IPv4Header h;
      // The header length is given in bytes, 20, so the header carries no options.
      h.setVersionAndHeaderLength(20);
      h.setTotalLength(static_cast<std::uint16_t>(20 + igmp.size()));
      h.timeToLive = 1;
      h.protocol = 2;
      h.setSource(IPv4Address(10, 0, 0, 254));
      h.setDestination(to);
      h.checksum = Stack::CalculateIPv4HeaderChecksum(reinterpret_cast<const unsigned char*>(&h), 5);
      // Destination MAC 01:00:5e:00:00:01 and source MAC 02:00:00:00:00:fe stay fixed whatever
      // `to` is. Bytes 12 and 13 hold EtherType 0x0800.
      Bytes frame = {1, 0, 0x5e, 0, 0, 1, 2, 0, 0, 0, 0, 0xfe, 0x08, 0x00};
      const auto* header = reinterpret_cast<const std::uint8_t*>(&h);
      // The header struct's sizeof h bytes are copied as they lie in memory.
      frame.insert(frame.end(), header, header + sizeof h);
      frame.insert(frame.end(), igmp.begin(), igmp.end());
      const Stack::ReceivedBytes data(frame.data(), frame.size(), Stack::ReceivedBytes::TimePoint());
      mEthernet->mPopFunction(in, *mL1, data);
    });
  }

  // mServer is declared before mRoot because members are built in declaration order and PortRoot's
  // constructor takes the server.
  RPC::Server mServer;
  PortRoot& mRoot;
  IGMPController& mIGMP;
};

}  // namespace Testing
}  // namespace Calverin
