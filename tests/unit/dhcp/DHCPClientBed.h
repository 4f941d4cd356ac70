#pragma once

#include "../ipv4/StackTestBed.h"

#include <Calverin/Stack/DHCPProtocol.h>
#include <Calverin/Stack/TaskClock.h>

#include <ManualTaskClock.h>

#include <chrono>
#include <cstdint>
#include <map>
#include <memory>
#include <utility>
#include <vector>

namespace Calverin {
namespace Testing {

// One DHCPv4 message the port sent, with the frame and datagram fields around it.
struct SentDHCP {
  MACAddress destinationMAC;
  IPv4Address source, destination;
  std::uint16_t sourcePort = 0, destinationPort = 0, udpLength = 0;
  Bytes message;

  std::uint8_t type() const;
  std::uint16_t secs() const { return Read16(message, 8); }
  std::uint16_t flags() const { return Read16(message, 10); }
  std::uint32_t xid() const {
    return std::uint32_t(message[4]) << 24 | std::uint32_t(message[5]) << 16 | std::uint32_t(message[6]) << 8 |
           message[7];
  }
  IPv4Address ciaddr() const { return IPv4Address(message[12], message[13], message[14], message[15]); }
  // The option codes in wire order.
  std::vector<int> codes() const;
  Bytes option(std::uint8_t code) const;
};

// The stack test bed with a DHCPv4 client on its UDP layer, driven by a manual clock; the
// peer (kPeerIP, kPeerMAC) plays the server. The client's lease, when handed over, is
// applied to the IPv4 layer as the port's controller does.
class DHCPClientBed : public StackTestBed {
 public:
  DHCPClientBed() {
    run([this](Stack::Internal in) {
      mDHCP = Stack::DHCPProtocol::Create(in, *mUDP);
      mDHCP->setClock(in, mClock);
      learn(in, kPeerIP, kPeerMAC);
    });
  }
  ~DHCPClientBed() {
    run([this](Stack::Internal) { mDHCP.reset(); });
  }

  // Starts (or joins) an acquisition whose outcome lands in mOutcomes.
  void perform(Stack::Internal in);
  // A reply of the server: message type, xid, yiaddr, extra options; to `destination`.
  void reply(Stack::Internal in, std::uint8_t type, std::uint32_t xid, const IPv4Address& yiaddr,
             const IPAddress& destination, Bytes options = {});
  void offer(Stack::Internal in, std::uint32_t leaseSeconds = 120);
  void ack(Stack::Internal in, std::uint32_t leaseSeconds = 120);

  // The DHCPv4 messages sent since the last call (ARP and others skipped).
  std::vector<SentDHCP> takeSent();
  std::uint32_t xid() const { return mDHCP->mTransactionId; }

  static inline const IPv4Address kOffered = IPv4Address(10, 0, 0, 50);

  std::shared_ptr<ManualClock> mClock = std::make_shared<ManualClock>();
  std::shared_ptr<Stack::DHCPProtocol> mDHCP;
  // "ok" or the failure's what() and argument, one per completed callback.
  std::vector<std::string> mOutcomes;

 private:
  std::size_t mTaken = 0;
};

}  // namespace Testing
}  // namespace Calverin
