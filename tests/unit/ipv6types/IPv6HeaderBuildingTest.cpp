/*
 * Checks what the builders write. MakeIPv6Packet puts the 40-byte fixed header in front of a
 * packet. IPv6SessionConfig keeps a ready header in mHeaderData, built either from values or by
 * turning a received packet round, plus a key that its setters leave unchanged. Sent fills in the
 * payload length the way a session does before sending. The tshark test writes the results to a
 * capture file and checks the dissector's view of every field.
 */
#include "../link/PcapTestFile.h"
#include "IPv6TestPackets.h"

#include <Calverin/Stack/ICMPv6Echo.h>
#include <Calverin/Stack/IPv6Decoder.h>
#include <Calverin/Stack/IPv6Header.h>
#include <Calverin/Stack/IPv6PacketBuilder.h>
#include <Calverin/Stack/IPv6RouterAlertOption.h>
#include <Calverin/Stack/IPv6SessionConfig.h>

#include <gtest/gtest.h>

#include <string>

using namespace Calverin;
using namespace Calverin::Stack;
using namespace Calverin::Testing;

namespace {

// Token that the config setters take as their first argument.
const Internal in;

// Takes the first n bytes; n must not exceed b.size().
Bytes Head(const Bytes& b, std::size_t n) { return Bytes(b.begin(), b.begin() + static_cast<std::ptrdiff_t>(n)); }

// The session's header bytes in front of the packet with the payload length filled in, as a
// session sends.
Bytes Sent(const IPv6SessionConfig& config, const Bytes& upperLayer) {
  // The payload length counts the extension headers held beyond the 40 fixed bytes plus the upper
  // layer: a 48-byte header with 20 bytes gives 28.
  Bytes header = config.mHeaderData;
  IPv6Header::SetPayloadLength(header.data(), static_cast<std::uint16_t>(header.size() - 40 + upperLayer.size()));
  return Concat({header, upperLayer});
}

}  // namespace

// 0x6a 0xb0 is version 6 with traffic class 0xab split across the nibbles. The payload length
// stays 0, next header is 59 and hop limit is 255.
TEST(MakeIPv6Packet, WritesTheFixedHeaderInFront) {
  Packet empty;
  MakeIPv6Packet(empty, IPv6NextHeader::NoNextHeader, kAddressA, kAddressB, 0xab);
  const Bytes header = BytesOf(empty);
  ASSERT_EQ(header.size(), 40u);
  EXPECT_EQ(Head(header, 8), (Bytes{0x6a, 0xb0, 0, 0, 0, 0, 59, 255}));
  EXPECT_EQ(Bytes(header.begin() + 8, header.begin() + 24), Bytes(kAddressA.bytes().begin(), kAddressA.bytes().end()));
  EXPECT_EQ(Bytes(header.begin() + 24, header.end()), Bytes(kAddressB.bytes().begin(), kAddressB.bytes().end()));

  // Behind the payload already there, with and without room in front of it.
  for (const std::size_t size : {1u, 100u, 1500u}) {
    SCOPED_TRACE(size);
    Bytes payload(size);
    // A pattern of i * 7 shows that the payload is neither shifted nor overwritten. Bytes 4 and 5
    // stay 0 even with a payload, so callers set the payload length themselves.
    for (std::size_t i = 0; i < size; ++i) payload[i] = static_cast<std::uint8_t>(i * 7);
    Packet p = PacketOf(payload);
    MakeIPv6Packet(p, IPv6NextHeader::UDP, kAddressB, kAddressA, 0);
    const Bytes b = BytesOf(p);
    ASSERT_EQ(b.size(), 40 + size);
    EXPECT_EQ(Head(b, 8), (Bytes{0x60, 0, 0, 0, 0, 0, 17, 255}));
    EXPECT_EQ(Bytes(b.begin() + 40, b.end()), payload);
  }
}

// From values: the fixed header of the builder; flow label and hop limit touch only their bits.
TEST(IPv6SessionConfig, FromValues) {
  // Traffic class 0xb8 becomes 0x6b 0x80; next header 0x11 is UDP.
  IPv6SessionConfig config(kAddressA, kAddressB, IPv6NextHeader::UDP, 0xb8);
  ASSERT_EQ(config.mHeaderData.size(), 40u);
  EXPECT_EQ(Head(config.mHeaderData, 8), (Bytes{0x6b, 0x80, 0, 0, 0, 0, 0x11, 0xff}));
  Packet built;
  MakeIPv6Packet(built, IPv6NextHeader::UDP, kAddressA, kAddressB, 0xb8);
  EXPECT_EQ(config.mHeaderData, BytesOf(built));
  const IPv6SessionKey key = config.getKey();
  EXPECT_EQ(key.mTrafficClass, 0xb8);
  EXPECT_EQ(key.mNextHeader, IPv6NextHeader::UDP);
  EXPECT_EQ(key.mLocal, kAddressA);
  EXPECT_EQ(key.mRemote, kAddressB);

  // The flow label fills the low nibble of byte 1 and bytes 2 and 3. 0xffffffff is cut to 20 bits,
  // and the traffic-class nibble 0x8 in byte 1 is never touched.
  config.setFlowLabel(in, 0x12345);
  EXPECT_EQ(Head(config.mHeaderData, 4), (Bytes{0x6b, 0x81, 0x23, 0x45}));
  EXPECT_EQ(config.getFlowLabel(), 0x12345u);
  config.setFlowLabel(in, 0xffffffff);
  EXPECT_EQ(Head(config.mHeaderData, 4), (Bytes{0x6b, 0x8f, 0xff, 0xff}));
  config.setFlowLabel(in, 0);
  EXPECT_EQ(Head(config.mHeaderData, 4), (Bytes{0x6b, 0x80, 0, 0}));
  config.setHopLimit(in, 1);
  EXPECT_EQ(config.mHeaderData[7], 1);
  EXPECT_EQ(config.getHopLimit(), 1);
  // The setters change the header bytes only; the key compares equal to the one taken before.
  EXPECT_EQ(config.getTrafficClass(), 0xb8);  // the key is untouched
  EXPECT_EQ(config.getKey(), key);
}

// The answer to a received packet: its fixed header turned round, whatever extension headers
// it carried.
TEST(IPv6SessionConfig, AnswersAReceivedPacket) {
  // The answer swaps the addresses and keeps traffic class and flow label. Its next header is the
  // upper layer (17), not the first header (0), its extension headers are dropped so the header is
  // 40 bytes, and its hop limit is reset from 64 to 255.
  const Bytes udp = Bytes(12, 0x42);
  const struct {
    const char* name;
    Bytes packet;
  } cases[] = {
      {"plain UDP", IPv6Packet(17, udp, 0x2e, 0xabcde, 64)},
      {"hop-by-hop, routing, fragment", IPv6Packet(0, Concat({Extension(43), Extension(44, 1), Fragment(17), udp}),
                                                   0x2e, 0xabcde, 64)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const IPv6Decoder received(c.packet.data(), c.packet.size());
    const IPv6SessionConfig config(received);
    EXPECT_EQ(config.getTrafficClass(), 0x2e);
    EXPECT_EQ(config.getNextHeader(), IPv6NextHeader::UDP);
    EXPECT_EQ(config.getSource(), kAddressB);
    EXPECT_EQ(config.getDestination(), kAddressA);
    ASSERT_EQ(config.mHeaderData.size(), 40u);
    // 0x62 0xea 0xbc 0xde: version 6, traffic class 0x2e, flow label 0xabcde.
    EXPECT_EQ(Head(config.mHeaderData, 8), (Bytes{0x62, 0xea, 0xbc, 0xde, 0, 0, 17, 255}));
    EXPECT_EQ(config.getFlowLabel(), 0xabcdeu);
    EXPECT_EQ(config.getKey(), IPv6SessionKey::FromReceived(received));
    Packet reference;
    MakeIPv6Packet(reference, IPv6NextHeader::UDP, kAddressB, kAddressA, 0x2e);
    Bytes expected = BytesOf(reference);
    IPv6Header::SetFlowLabel(expected.data(), 0xabcde);
    EXPECT_EQ(config.mHeaderData, expected);
  }
  // A packet that claims another version is still answered as IPv6.
  Bytes odd = IPv6Packet(17, udp, 0x2e);
  // Puts version 4 into the top nibble and keeps the traffic-class nibble.
  odd[0] = static_cast<std::uint8_t>(0x40 | (odd[0] & 0x0f));
  EXPECT_EQ(IPv6SessionConfig(IPv6Decoder(odd.data(), odd.size())).mHeaderData[0], 0x62);
}

TEST(IPv6SessionConfig, HopByHopRouterAlert) {
  // A hop-by-hop header of 8 bytes is added: next header 58, length byte 0, router alert option
  // (type 5, length 2, value 0), then a PadN option with no data (1, 0). The fixed header's next
  // header becomes 0.
  IPv6SessionConfig config(kAddressA, IPv6Address::FromString("ff02::16"), IPv6NextHeader::ICMPv6, 0);
  config.setHopLimit(in, 1);
  config.setHopByHopOption(in, IPv6RouterAlertOption());
  ASSERT_EQ(config.mHeaderData.size(), 48u);
  EXPECT_EQ(config.mHeaderData[6], 0);
  EXPECT_EQ(config.mHeaderData[7], 1);
  EXPECT_EQ(Bytes(config.mHeaderData.begin() + 40, config.mHeaderData.end()), (Bytes{58, 0, 5, 2, 0, 0, 1, 0}));
  EXPECT_EQ(config.getNextHeader(), IPv6NextHeader::ICMPv6);  // the key keeps the upper layer

  const Bytes sent = Sent(config, Bytes(20, 0));
  const IPv6Decoder decoder(sent.data(), sent.size());
  EXPECT_EQ(decoder.validate(), IPv6ValidationResult::Ok);
  // 8 hop-by-hop bytes plus 20 upper-layer bytes.
  EXPECT_EQ(decoder.getPayloadLength(), 28);
  EXPECT_EQ(decoder.getHlProtocol(), IPv6NextHeader::ICMPv6);
  EXPECT_EQ(GetPayload(decoder).length, 20u);
}

// A second hop-by-hop option aborts with an assertion instead of adding another header.
TEST(IPv6SessionConfigDeathTest, OneHopByHopHeaderOnly) {
  IPv6SessionConfig config(kAddressA, kAddressB, IPv6NextHeader::ICMPv6, 0);
  config.setHopByHopOption(in, IPv6RouterAlertOption());
  EXPECT_DEATH(
      {
        LogToStandardError();
        config.setHopByHopOption(in, IPv6RouterAlertOption());
      },
      "assertion failed");
}

// What the builders write, dissected by tshark: a plain header with an echo request, a
// session's header with the router alert, and the answer to a packet with extension headers.
TEST(IPv6HeaderBuilding, DissectedByTShark) {
  // Needs the tshark program; without it the test is skipped.
  if (!TSharkAvailable()) GTEST_SKIP() << "tshark not installed";
  PcapTestFile file("ipv6-headers");

  // 56 data bytes plus the 8-byte echo header give the 64 that tshark shows as payload length, set
  // by hand because MakeIPv6Packet leaves it at 0.
  Packet echo = PacketOf(Bytes(56, 0x61));
  MakeICMPv6EchoRequest(echo, 0x77, 3, kAddressA, kAddressB);
  const auto echoLength = static_cast<std::uint16_t>(echo.size());
  MakeIPv6Packet(echo, IPv6NextHeader::ICMPv6, kAddressA, kAddressB, 0xb8);
  IPv6Header::SetPayloadLength(echo.data(), echoLength);
  file.add(EthernetIPv6Frame(BytesOf(echo)));

  const IPv6Address group = IPv6Address::FromString("ff02::16");
  // Payload length 36 = 8 hop-by-hop bytes + 8 echo header bytes + 20 data bytes; next header 0
  // and hop limit 1.
  IPv6SessionConfig listener(kAddressA, group, IPv6NextHeader::ICMPv6, 0);
  listener.setHopLimit(in, 1);
  listener.setHopByHopOption(in, IPv6RouterAlertOption());
  Packet report = PacketOf(Bytes(20, 0));
  MakeICMPv6EchoReply(report, 1, 1, kAddressA, group);  // any ICMPv6 message with a valid checksum
  file.add(EthernetIPv6Frame(Sent(listener, BytesOf(report))));

  // Hop-by-hop, then routing, then an ICMPv6 message. The answer drops both extension headers, so
  // tshark shows payload length 16 (an 8-byte reply header plus 8 data bytes) and next header 58.
  const Bytes request = IPv6Packet(0, Concat({Extension(43), Extension(58), ICMPv6Message(128, Bytes(8, 1))}), 0x20,
                                   0x54321, 64);
  const IPv6SessionConfig answer((IPv6Decoder(request.data(), request.size())));
  Packet reply = PacketOf(Bytes(8, 1));
  MakeICMPv6EchoReply(reply, 0, 0, kAddressB, kAddressA);
  file.add(EthernetIPv6Frame(Sent(answer, BytesOf(reply))));

  const std::string path = file.write();
  // No frame may be malformed or carry an expert warning.
  EXPECT_EQ(RunTShark(path, "-Y '_ws.malformed || _ws.expert.severity >= warning' -T fields -e frame.number"), "");
  EXPECT_EQ(RunTShark(path, "-T fields -E separator=, -e ipv6.version -e ipv6.tclass -e ipv6.flow -e ipv6.plen "
                            "-e ipv6.nxt -e ipv6.hlim -e ipv6.src -e ipv6.dst -e icmpv6.checksum.status"),
            "6,0x000000b8,0x000000,64,58,255,2001:db8::a,2001:db8:1::b,1\n"
            "6,0x00000000,0x000000,36,0,1,2001:db8::a,ff02::16,1\n"
            "6,0x00000020,0x054321,16,58,255,2001:db8:1::b,2001:db8::a,1\n");
  // Only the router-alert frame carries hop-by-hop options; its option value is 0.
  EXPECT_EQ(RunTShark(path, "-Y ipv6.hopopts -T fields -E separator=, -e ipv6.hopopts.nxt -e ipv6.opt.router_alert"),
            "58,0\n");
}
