/*
 * Test bed for the DHCPv6 client. It adds UDP and a DHCPv6 client on top of the IPv6 test bed,
 * driven by a manual clock. Helpers build server messages option by option and feed them in as
 * received UDP datagrams. Sent Ethernet frames are parsed back into DHCPv6 messages. Work that
 * touches the stack runs inside `run` with an `Internal` token, and `takeSent` hands back only
 * frames it has not returned before.
 */
#include "DHCPv6ClientBed.h"

#include <Calverin/Stack/Exception.h>

namespace Calverin {
namespace Testing {

namespace {

// Reads a big-endian 16-bit value at `at`; the caller must make sure both bytes exist.
std::uint16_t Read16(const Bytes& b, std::size_t at) { return std::uint16_t(b[at] << 8 | b[at + 1]); }

// Appends `v` as four bytes, most significant first.
void Put32(Bytes& b, std::uint32_t v) {
  for (int s = 24; s >= 0; s -= 8) b.push_back(std::uint8_t(v >> s));
}

}  // namespace

// Options start after the four-byte header (one type byte and three transaction-id bytes). Each
// option is a 16-bit code, a 16-bit length, then the body. For example, an option at offset 4 with
// length 2 puts the next option at 4 + 4 + 2 = 10. The loop ends once fewer than four bytes
// remain.
std::vector<int> SentDHCPv6::codes() const {
  std::vector<int> codes;
  for (std::size_t at = 4; at + 4 <= message.size(); at += 4 + Read16(message, at + 2))
    codes.push_back(Read16(message, at));
  return codes;
}

// Walks the options the same way as codes() and returns the body of the first option with a
// matching code. An absent code gives an empty result.
Bytes SentDHCPv6::option(std::uint16_t code) const {
  for (std::size_t at = 4; at + 4 <= message.size(); at += 4 + Read16(message, at + 2))
    if (Read16(message, at) == code)
      return Bytes(message.begin() + at + 4, message.begin() + at + 4 + Read16(message, at + 2));
  return {};
}

// The setup runs on the stack thread. Duplicate-address detection is switched off before anything
// is leased, UDP is registered under next header 17, and the client is given the manual clock so
// the tests control every timer.
DHCPv6ClientBed::DHCPv6ClientBed() : IPv6TestBed(false) {
  run([this](Stack::Internal in) {
    mIPv6->mDuplicateAddressDetectionEnabled = false;
    mUDP = &addUpper(in, 17, std::make_shared<Stack::UDPProtocol>(in, *mIPv6));
    mDHCP = Stack::DHCPv6Protocol::Create(in, *mUDP);
    mDHCP->setClock(in, mClock);
  });
  // Drops the frames sent during setup, so the first takeSent shows only DHCPv6 traffic caused by
  // a test.
  clearSent();
}

DHCPv6ClientBed::~DHCPv6ClientBed() {
  // The client is released on the stack thread, where its timers and state live.
  run([this](Stack::Internal) { mDHCP.reset(); });
}

void DHCPv6ClientBed::perform(Stack::Internal in) {
  // Every completed acquisition adds one entry: "ok", or the stack exception's text followed by
  // its argument. An exception of any other type is not caught here.
  mDHCP->perform_with_callback(in, [this](Stack::Internal, std::future<void> result) {
    try {
      result.get();
      mOutcomes.push_back("ok");
    } catch (const Stack::Exception& e) {
      mOutcomes.push_back(std::string(e.what()) + " " + e.getArgString());
    }
  });
}

Bytes DHCPv6ClientBed::Option(std::uint16_t code, const Bytes& body) {
  // Encodes the code and the body length as two big-endian 16-bit fields ahead of the body; bodies
  // longer than 65535 bytes would not fit in the length field.
  Bytes o = {std::uint8_t(code >> 8), std::uint8_t(code), std::uint8_t(body.size() >> 8), std::uint8_t(body.size())};
  o.insert(o.end(), body.begin(), body.end());
  return o;
}

Bytes DHCPv6ClientBed::IANA(std::uint32_t t1, std::uint32_t t2, const Bytes& subOptions) {
  // The IA_NA body is a fixed four-byte identifier, then T1 and T2, then the sub-options.
  Bytes body = {0, 0, 0, 1};
  Put32(body, t1);
  Put32(body, t2);
  body.insert(body.end(), subOptions.begin(), subOptions.end());
  return Option(3, body);
}

Bytes DHCPv6ClientBed::IAAddress(const IPv6Address& address, std::uint32_t preferred, std::uint32_t valid) {
  // The 16 address bytes come before the preferred and valid lifetimes.
  Bytes body(address.bytes().begin(), address.bytes().end());
  Put32(body, preferred);
  Put32(body, valid);
  return Option(5, body);
}

Bytes DHCPv6ClientBed::answerOptions(const Bytes& more) const {
  // The server identifier comes first, then the client's own identifier read from the client, so
  // it always matches whatever the client sends.
  Bytes options = Option(2, kServerDuid);
  const Bytes client = Option(1, mDHCP->getClientDuid().bytes());
  options.insert(options.end(), client.begin(), client.end());
  options.insert(options.end(), more.begin(), more.end());
  return options;
}

void DHCPv6ClientBed::receive(Stack::Internal in, std::uint8_t type, std::uint32_t transactionId,
                              const Bytes& options) {
  // Only the low 24 bits of the transaction id go on the wire.
  Bytes message = {type, std::uint8_t(transactionId >> 16), std::uint8_t(transactionId >> 8),
                   std::uint8_t(transactionId)};
  message.insert(message.end(), options.begin(), options.end());
  // The UDP length covers the 8-byte header plus the message. The header carries fixed ports, the
  // server's as source and the client's as destination, with a zero checksum.
  const auto length = static_cast<std::uint16_t>(8 + message.size());
  Bytes udp = {0x02, 0x23, 0x02, 0x22, std::uint8_t(length >> 8), std::uint8_t(length), 0, 0};
  udp.insert(udp.end(), message.begin(), message.end());
  // Delivered as if from the link-local neighbour to the client's link-local address.
  receiveIPv6(in, IPv6Packet(17, udp, 0, 0, 64, kNeighborLL, kLinkLocal));
}

void DHCPv6ClientBed::advertise(Stack::Internal in) { receive(in, 2, transactionId(), answerOptions()); }

void DHCPv6ClientBed::reply(Stack::Internal in, std::uint32_t t1, std::uint32_t t2, std::uint32_t preferred,
                            std::uint32_t valid, const Bytes& more) {
  Bytes options = IANA(t1, t2, IAAddress(kLeased, preferred, valid));
  options.insert(options.end(), more.begin(), more.end());
  // Callers add their own options after the IA_NA, for example a status or a unicast address.
  receive(in, 7, transactionId(), answerOptions(options));
}

void DHCPv6ClientBed::bind(Stack::Internal in) {
  perform(in);
  advertise(in);
  reply(in);
  // The 1 s advance lets the completion that follows the detection wait fire, and takeSent then
  // clears the Solicit and Request so the tests start from BOUND with nothing queued.
  mClock->advance(in, std::chrono::seconds(1));
  takeSent();
}

std::vector<SentDHCPv6> DHCPv6ClientBed::takeSent() {
  const std::vector<Bytes> frames = sent();
  std::vector<SentDHCPv6> found;
  // Starts at mTaken, so each frame is looked at once across calls, including frames skipped as
  // not DHCPv6.
  for (std::size_t i = mTaken; i < frames.size(); ++i) {
    const Bytes& f = frames[i];
    // Keeps only frames long enough for Ethernet (14), IPv6 (40) and UDP (8) headers, with the
    // IPv6 EtherType and UDP as next header; neighbour discovery is dropped here.
    if (f.size() < 14 + 40 + 8 || Read16(f, 12) != 0x86dd || f[14 + 6] != 17) continue;
    SentDHCPv6 s;
    s.destinationMAC = MACAddress({f[0], f[1], f[2], f[3], f[4], f[5]});
    IPv6Address::Bytes a;
    // The IPv6 source address sits at bytes 22 to 37 and the destination at 38 to 53; UDP ports
    // follow at 54 and 56, and the DHCPv6 message starts after the 8-byte UDP header at 62.
    std::copy(f.begin() + 22, f.begin() + 38, a.begin());
    s.source = IPv6Address(a);
    std::copy(f.begin() + 38, f.begin() + 54, a.begin());
    s.destination = IPv6Address(a);
    s.sourcePort = Read16(f, 54);
    s.destinationPort = Read16(f, 56);
    s.message.assign(f.begin() + 62, f.end());
    found.push_back(std::move(s));
  }
  mTaken = frames.size();
  return found;
}

}  // namespace Testing
}  // namespace Calverin
