/*
 * Builds and reads raw DHCPv4 traffic for the client test bed. reply wraps a server message in a
 * UDP/IPv4 datagram and feeds it to the stack as received traffic. takeSent turns frames the stack
 * sent into SentDHCP records. It keeps a cursor, mTaken, so each call returns only frames sent
 * since the previous call. perform starts or joins the client's acquisition; on success it applies
 * the lease to the IPv4 layer, and it records each success or DHCPTimeout in mOutcomes.
 */
#include "DHCPClientBed.h"

#include <Calverin/Stack/DHCPExceptions.h>

namespace Calverin {
namespace Testing {

// Takes the first byte of the message-type option (53), or 0 when that option is absent or empty.
std::uint8_t SentDHCP::type() const {
  const Bytes t = option(53);
  return t.empty() ? 0 : t[0];
}

// Options start at offset 240, after the fixed header and cookie, and are stepped as code, length,
// value. For example {55,5,…,53,1,1,255}: 55 at 240, 53 at 247, stop at the 255 at 250, giving
// {55,53}.
std::vector<int> SentDHCP::codes() const {
  std::vector<int> codes;
  for (std::size_t at = 240; at < message.size() && message[at] != 255; at += 2 + message[at + 1])
    codes.push_back(message[at]);
  return codes;
}

// Uses the same walk as codes and returns the value of the first option with this code, or an
// empty Bytes if none matches.
Bytes SentDHCP::option(std::uint8_t code) const {
  for (std::size_t at = 240; at < message.size() && message[at] != 255; at += 2 + message[at + 1])
    if (message[at] == code) return Bytes(message.begin() + at + 2, message.begin() + at + 2 + message[at + 1]);
  return {};
}

// The callback runs when the exchange ends. result.get() rethrows the client's failure. Only
// DHCPTimeout is turned into an outcome string.
void DHCPClientBed::perform(Stack::Internal in) {
  mDHCP->perform_with_callback(in, [this](Stack::Internal i, std::future<Stack::DHCPProtocol::LeasePtr> result) {
    try {
      const auto lease = result.get();
      mIPv4->reconfigure(i, lease->mYourAddress, lease->mRouter, lease->mSubnetMask);
      mOutcomes.push_back("ok");
    } catch (const Stack::DHCPTimeout& e) {
      mOutcomes.push_back(std::string(e.what()) + " " + e.getArgString());
    }
  });
}

void DHCPClientBed::reply(Stack::Internal in, std::uint8_t type, std::uint32_t xid, const IPv4Address& yiaddr,
                          const IPAddress& destination, Bytes options) {
  Bytes m(240, 0);
  m[0] = 2, m[1] = 1, m[2] = 6;
  // The xid is written big-endian: 0x01020304 becomes bytes 1,2,3,4 at offsets 4..7.
  for (int i = 0; i < 4; ++i) m[4 + i] = std::uint8_t(xid >> (24 - 8 * i));
  std::copy(yiaddr.bytes().begin(), yiaddr.bytes().end(), m.begin() + 16);
  std::copy(kPeerIP.bytes().begin(), kPeerIP.bytes().end(), m.begin() + 20);  // siaddr
  std::copy(kLocalMAC.bytes().begin(), kLocalMAC.bytes().end(), m.begin() + 28);
  m[236] = 0x63, m[237] = 0x82, m[238] = 0x53, m[239] = 0x63;
  const Bytes head = {53, 1, type, 54, 4, 10, 0, 0, 2};
  m.insert(m.end(), head.begin(), head.end());
  m.insert(m.end(), options.begin(), options.end());
  m.push_back(255);
  // Only the first four bytes of the destination are used to form the IPv4 address.
  const IPv4Address to(destination.bytes()[0], destination.bytes()[1], destination.bytes()[2], destination.bytes()[3]);
  // Arrives as UDP (protocol 17) from server port 67 to client port 68.
  receiveIPv4(in, Datagram(kPeerIP, to, 17, UDP(67, 68, m)));
}

namespace {

Bytes LeaseOptions(std::uint32_t seconds) {
  return {1, 4, 255, 255, 255, 0, 3, 4, 10, 0, 0, 254,
          51, 4, std::uint8_t(seconds >> 24), std::uint8_t(seconds >> 16), std::uint8_t(seconds >> 8), std::uint8_t(seconds)};
}

}  // namespace

void DHCPClientBed::offer(Stack::Internal in, std::uint32_t leaseSeconds) {
  reply(in, 2, xid(), kOffered, kOffered.toIPAddress(), LeaseOptions(leaseSeconds));
}

void DHCPClientBed::ack(Stack::Internal in, std::uint32_t leaseSeconds) {
  reply(in, 5, xid(), kOffered, kOffered.toIPAddress(), LeaseOptions(leaseSeconds));
}

// Skips frames shorter than 42 bytes (Ethernet, minimal IPv4 and UDP headers), frames whose
// EtherType is not 0x0800 and IPv4 packets not carrying UDP. The UDP offset comes from the IHL
// nibble, e.g. 0x45 gives 14 + 20 = 34.
std::vector<SentDHCP> DHCPClientBed::takeSent() {
  const std::vector<Bytes> frames = sent();
  std::vector<SentDHCP> found;
  for (std::size_t i = mTaken; i < frames.size(); ++i) {
    const Bytes& f = frames[i];
    if (f.size() < 14 + 20 + 8 || Read16(f, 12) != 0x0800 || f[14 + 9] != 17) continue;
    const std::size_t ip = 14, udp = ip + (f[ip] & 0x0f) * 4;
    SentDHCP s;
    s.destinationMAC = MACAddress({f[0], f[1], f[2], f[3], f[4], f[5]});
    s.source = IPv4Address(f[ip + 12], f[ip + 13], f[ip + 14], f[ip + 15]);
    s.destination = IPv4Address(f[ip + 16], f[ip + 17], f[ip + 18], f[ip + 19]);
    s.sourcePort = Read16(f, udp);
    s.destinationPort = Read16(f, udp + 2);
    s.udpLength = Read16(f, udp + 4);
    s.message.assign(f.begin() + udp + 8, f.end());
    found.push_back(std::move(s));
  }
  // The cursor moves past skipped frames too, so ARP and other frames are never looked at again.
  mTaken = frames.size();
  return found;
}

}  // namespace Testing
}  // namespace Calverin
