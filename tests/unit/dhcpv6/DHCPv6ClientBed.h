#pragma once

#include "../ipv6/IPv6TestBed.h"

#include <Calverin/Stack/DHCPv6Protocol.h>
#include <Calverin/Stack/UDPProtocol.h>

#include <ManualTaskClock.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace Calverin {
namespace Testing {

// One DHCPv6 message the port sent, with the frame and datagram fields around it.
struct SentDHCPv6 {
  MACAddress destinationMAC;
  IPv6Address source, destination;
  std::uint16_t sourcePort = 0, destinationPort = 0;
  Bytes message;

  std::uint8_t type() const { return message[0]; }
  std::uint32_t transactionId() const { return std::uint32_t(message[1]) << 16 | message[2] << 8 | message[3]; }
  // The option codes in wire order.
  std::vector<int> codes() const;
  Bytes option(std::uint16_t code) const;
};

// The IPv6 test bed with UDP (entered under IPv6, 17) and a DHCPv6 client on it, driven by
// a manual clock; duplicate-address detection is off unless a test turns it on. The
// neighbour (fe80::b) plays the server.
class DHCPv6ClientBed : public IPv6TestBed {
 public:
  DHCPv6ClientBed();
  ~DHCPv6ClientBed();

  // Starts (or joins) an acquisition whose outcome lands in mOutcomes.
  void perform(Stack::Internal in);
  // A server message to the client's port: type, transaction id and options as given.
  void receive(Stack::Internal in, std::uint8_t type, std::uint32_t transactionId, const Bytes& options);
  // The options of a valid Advertise or Reply: server and client identifiers, then `more`.
  Bytes answerOptions(const Bytes& more = {}) const;
  void advertise(Stack::Internal in);
  // A Reply leasing 2001:db8:9::123 with the IA_NA's T1 and T2 and the address's lifetimes.
  void reply(Stack::Internal in, std::uint32_t t1 = 60, std::uint32_t t2 = 105, std::uint32_t preferred = 120,
             std::uint32_t valid = 120, const Bytes& more = {});
  // Runs the acquisition up to BOUND and its completion.
  void bind(Stack::Internal in);

  // The DHCPv6 messages sent since the last call (neighbour discovery skipped).
  std::vector<SentDHCPv6> takeSent();
  std::uint32_t transactionId() const { return mDHCP->mTransactionId; }

  static Bytes Option(std::uint16_t code, const Bytes& body);
  static Bytes IANA(std::uint32_t t1, std::uint32_t t2, const Bytes& subOptions);
  static Bytes IAAddress(const IPv6Address& address, std::uint32_t preferred, std::uint32_t valid);

  static inline const IPv6Address kLeased = IPv6Address::FromString("2001:db8:9::123");
  static inline const Bytes kServerDuid = {0x00, 0x03, 0x00, 0x01, 0x02, 0x00, 0x00, 0x00, 0x00, 0x0b};

  std::shared_ptr<ManualClock> mClock = std::make_shared<ManualClock>();
  Stack::UDPProtocol* mUDP = nullptr;
  std::shared_ptr<Stack::DHCPv6Protocol> mDHCP;
  // "ok" or the failure's what() and argument, one per completed callback.
  std::vector<std::string> mOutcomes;

 private:
  std::size_t mTaken = 0;
};

}  // namespace Testing
}  // namespace Calverin
