/*
 * Builds an Ethernet, IPv6 and ICMPv6 stack under a test root and creates one MLD object on it.
 * Tests then use three helpers: session() opens an initialized listener session, mld() reads back
 * the MLD messages sent, and receive() injects a checksummed MLD message as if from a router. Sent
 * packets reach SentLog through the callback given to StackLayers. The layers are built and
 * released only inside run, on the stack thread.
 */
#pragma once

#include "IGMPControllerBed.h"

#include <Calverin/Controllers/MLDController.h>
#include <Calverin/Controllers/MLDMulticastListenerSessionController.h>
#include <Calverin/Stack/EtherType.h>
#include <Calverin/Stack/ICMPChecksum.h>
#include <Calverin/Stack/ICMPv6Protocol.h>
#include <Calverin/Stack/IPv6Header.h>
#include <Calverin/Stack/IPv6Protocol.h>
#include <Calverin/Stack/MLDMulticastListenerSession.h>

namespace Calverin {
namespace Testing {

// The port's lower layers with IPv6 (and its MLD layer) over Ethernet, MAC 00:11:22:33:44:55,
// under a root standing in for the port controller, with one MLD object.
class MLDControllerBed : public SentLog, public StackLayers {
 public:
  // Base classes are initialized before members, so the send callback exists before mRoot; mRoot
  // is made on the heap here and torn down by destroy() in the destructor.
  MLDControllerBed()
      : StackLayers(MACAddress({0, 0x11, 0x22, 0x33, 0x44, 0x55}), [this](Stack::Internal, Stack::Packet& p) { record(p); }),
        mRoot(*new PortRoot(mServer, mStack)) {
    run([&](Stack::Internal in) {
      mIPv6 = Stack::IPv6Protocol::Create(in, *mEthernet);
      mEthernet->registerProtocol(in, Stack::EtherType::IPv6(), *mIPv6);
      // Records IPv6 as Ethernet's child for EtherType 0x86dd and ICMPv6 as IPv6's child for next
      // header 58, alongside the registration with the Ethernet layer itself.
      add<Stack::EthernetProtocol>(mIPv6, 0x86dd);
      mICMP = std::make_shared<Stack::ICMPv6Protocol>(in, *mIPv6);
      add<Stack::IPv6Protocol>(mICMP, 58);
    });
    mMLD = &mRoot.createChild<MLDController>();
  }
  ~MLDControllerBed() {
    // The root goes first, so the MLD object and its sessions are gone before the layers under
    // them are released.
    mRoot.destroy();
    run([&](Stack::Internal) {
      mICMP.reset();
      mIPv6.reset();
    });
  }

  MLDMulticastListenerSessionController& session(Communication::MLD::Version version, const IPv6Address& group) {
    MLDMulticastListenerSessionController& made = MLDMulticastListenerSessionController::Create(*mMLD, group);
    made.Initialize(version);
    return made;
  }

  // The MLD messages sent, from the ICMPv6 type on (behind the 8-byte hop-by-hop header).
  std::vector<Bytes> mld() {
    // Keeps IPv6 frames whose next header at byte 20 is hop-by-hop and cuts at 62 (14 Ethernet +
    // 40 IPv6 + 8 hop-by-hop bytes); 86 bytes leaves room for at least a 24-byte MLDv1 message.
    std::vector<Bytes> result;
    for (const Bytes& f : frames())
      if (f.size() >= 86 && f[12] == 0x86 && f[13] == 0xdd && f[20] == 0) result.emplace_back(f.begin() + 62, f.end());
    return result;
  }

  // An MLD message (type, then the body) from fe80::b to ff02::1.
  void receive(Bytes message) {
    const IPv6Address from = IPv6Address::FromString("fe80::b");
    const IPv6Address to = IPv6Address::FromString("ff02::1");
    // The checksum covers this pseudo-header and the message, so the message's bytes 2–3 must be
    // zero on input, as GeneralQuery leaves them.
    const Stack::IPv6PseudoHeader pseudo = Stack::MakeIPv6PseudoHeader(
        from, to, static_cast<std::uint32_t>(message.size()), Stack::IPv6NextHeader::ICMPv6);
    const auto sum = static_cast<std::uint16_t>(
        ~Stack::CheckSum16(message.data(), message.size(), Stack::CheckSum16(pseudo.data(), pseudo.size())));
    message[2] = std::uint8_t(sum >> 8);
    message[3] = std::uint8_t(sum);
    // Destination 33:33:00:00:00:01 is the MAC for ff02::1; the IPv6 payload length is a single
    // byte of 8 + message size, so messages above 247 bytes do not fit.
    Bytes frame = {0x33, 0x33, 0, 0, 0, 1, 2, 0, 0, 0, 0, 0xb, 0x86, 0xdd, 0x60, 0, 0, 0,
                   0, std::uint8_t(8 + message.size()), 0, 1};
    frame.insert(frame.end(), from.bytes().begin(), from.bytes().end());
    frame.insert(frame.end(), to.bytes().begin(), to.bytes().end());
    // Next header 58, length 0 (8 bytes in all), a Router Alert option (type 5, value 0) and a
    // two-byte PadN.
    frame.insert(frame.end(), {58, 0, 5, 2, 0, 0, 1, 0});
    frame.insert(frame.end(), message.begin(), message.end());
    run([&](Stack::Internal in) {
      const Stack::ReceivedBytes data(frame.data(), frame.size(), Stack::ReceivedBytes::TimePoint());
      mEthernet->mPopFunction(in, *mL1, data);
    });
  }

  RPC::Server mServer;
  PortRoot& mRoot;
  std::shared_ptr<Stack::IPv6Protocol> mIPv6;
  std::shared_ptr<Stack::ICMPv6Protocol> mICMP;
  MLDController* mMLD = nullptr;
};

}  // namespace Testing
}  // namespace Calverin
