/*
 * Tests the ICMPv4 decoder's validation, field access and printing, and the ICMPv4 and ICMPv6 echo
 * builders. Messages come from the test-bed helpers or from the builders and are checked byte by
 * byte. Where tshark is installed, the built frames are also written to a pcap file and dissected,
 * with no warnings and a good checksum status expected; without it, the tshark checks are skipped
 * after the byte checks have run.
 */
#include "ICMPTestBed.h"

#include <Calverin/Stack/ICMPv4Decoder.h>
#include <Calverin/Stack/ICMPv4Echo.h>
#include <Calverin/Stack/ICMPv6Echo.h>
#include <Calverin/Stack/ICMPv6EchoDecoder.h>
#include <Calverin/Stack/ICMPv6Type.h>

#include <gtest/gtest.h>

#include <sstream>
#include <string>

using namespace Calverin;
using namespace Calverin::Stack;
using namespace Calverin::Testing;

namespace {

const IPv6Address kSource6 = IPv6Address::FromString("2001:db8::1");
const IPv6Address kDestination6 = IPv6Address::FromString("2001:db8:1::2");

ICMPv4ValidationResult ValidateBytes(const Bytes& b) {
  const Bytes exact = b;  // sized exactly: reads past the end are caught
  return ICMPv4Decoder(exact.data(), exact.size()).validate();
}

// Toggles the lowest bit of one byte, enough to break a checksum.
Bytes Flip(Bytes b, std::size_t at) {
  b[at] ^= 0x01;
  return b;
}

Bytes BytesOf(const Packet& p) { return Bytes(p.data(), p.data() + p.size()); }

// An IPv6 header (next header 58, hop limit 64) in front of an ICMPv6 message.
Bytes IPv6Datagram(const IPv6Address& source, const IPv6Address& destination, const Bytes& message) {
  // The first byte gives version 6 with zero traffic class and flow label; bytes 4 and 5 hold the
  // message length, high byte first.
  Bytes d = {0x60, 0, 0, 0, std::uint8_t(message.size() >> 8), std::uint8_t(message.size()), 58, 64};
  d.insert(d.end(), source.bytes().begin(), source.bytes().end());
  d.insert(d.end(), destination.bytes().begin(), destination.bytes().end());
  d.insert(d.end(), message.begin(), message.end());
  return d;
}

}  // namespace

// The checks run in order (length, type, checksum); the code byte and the type's own
// minimum length play no part; an odd last byte is padded, not dropped.
TEST(ICMPv4Decoder, ValidationTable) {
  const Bytes odd = ICMPv4(8, 1, 2, {0x11, 0x22, 0x33});
  const struct {
    const char* name;
    Bytes message;
    ICMPv4ValidationResult expected;
  } cases[] = {
      {"empty", {}, ICMPv4ValidationResult::TooShort},
      {"seven bytes", Truncated(ICMPv4(8, 1, 2, {}), 7), ICMPv4ValidationResult::TooShort},
      {"type 42, checksum right", ICMPv4(42, 1, 2, {}), ICMPv4ValidationResult::BadType},
      {"type 42, checksum wrong", Flip(ICMPv4(42, 1, 2, {}), 2), ICMPv4ValidationResult::BadType},
      {"type 255", ICMPv4(255, 0, 0, Pattern(20)), ICMPv4ValidationResult::BadType},
      {"type 41", ICMPv4(41, 0, 0, {}), ICMPv4ValidationResult::Ok},
      {"echo request", ICMPv4(8, 0x1234, 7, Pattern(56)), ICMPv4ValidationResult::Ok},
      {"echo reply, no payload", ICMPv4(0, 0, 0, {}), ICMPv4ValidationResult::Ok},
      {"odd length", odd, ICMPv4ValidationResult::Ok},
      {"odd length, last byte changed", Flip(odd, odd.size() - 1), ICMPv4ValidationResult::BadChecksum},
      {"payload byte changed", Flip(ICMPv4(8, 3, 4, Pattern(10)), 12), ICMPv4ValidationResult::BadChecksum},
      {"odd code", ICMPv4(3, 0, 0, Pattern(4), 200), ICMPv4ValidationResult::Ok},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(ValidateBytes(c.message), c.expected) << c.name;
    // Messages of at least 8 bytes are also checked through the Validate helper, which must agree
    // with the decoder.
    if (c.message.size() >= 8) { EXPECT_EQ(Validate(ICMPv4Decoder(c.message.data(), c.message.size())), c.expected); }
  }
}

TEST(ICMPv4Decoder, FieldsAndPrintout) {
  const Bytes m = ICMPv4(11, 0xabcd, 0x0102, Pattern(3), 1);
  const ICMPv4Decoder d(m.data(), m.size());
  EXPECT_EQ(d.getType(), ICMPv4Type::TimeExceeded);
  EXPECT_EQ(d.getIdentifier(), 0xabcd);
  EXPECT_EQ(d.getSequenceNumber(), 0x0102);
  EXPECT_EQ(d.getPayloadLength(), 3u);
  std::ostringstream os;
  d.printImpl(os);
  EXPECT_EQ(os.str(), "Type: 11\nCode: 1\nChecksum: " + std::to_string(Read16(m, 2)) +
                          "\nIdentifier: 43981\nSequenceNumber: 258\n");
  std::ostringstream names;
  // Types and codes print as their numbers, including a type value with no name.
  names << ICMPv4Type::EchoRequest << " " << DestinationUnreachableCode::PortUnreachable << " " << ICMPv4Type(200);
  EXPECT_EQ(names.str(), "8 3 200");
}

// Echo builders on payloads of every parity, with and without room in front: the header
// fields, the length and a checksum that validates; each frame dissected by tshark.
TEST(ICMPv4Echo, BuildsRequestsAndReplies) {
  PcapTestFile file("icmpv4-echo");
  std::string expected;
  // Sizes cover empty, odd and even payloads, and 1472, so both parities of the checksum's last
  // byte are tested.
  for (std::size_t size : {0u, 1u, 2u, 55u, 56u, 57u, 1472u}) {
    for (const bool request : {true, false}) {
      const Bytes payload = Pattern(size, static_cast<std::uint8_t>(size));
      Packet p = size ? PacketOf(payload) : Packet();
      const std::uint16_t id = static_cast<std::uint16_t>(0x100 + size), seq = static_cast<std::uint16_t>(size * 3);
      if (request) MakeICMPv4EchoRequest(p, id, seq);
      else MakeICMPv4EchoReply(p, id, seq);
      const Bytes m = BytesOf(p);
      ASSERT_EQ(m.size(), 8 + size);
      EXPECT_EQ(m[0], request ? 8 : 0);
      EXPECT_EQ(m[1], 0);
      EXPECT_EQ(Read16(m, 4), id);
      EXPECT_EQ(Read16(m, 6), seq);
      EXPECT_EQ(Bytes(m.begin() + 8, m.end()), payload);
      EXPECT_EQ(ValidateBytes(m), ICMPv4ValidationResult::Ok) << size;
      // The ICMP message is wrapped in an IPv4 datagram with protocol 1 inside an Ethernet frame
      // of type 0x0800.
      file.add(Frame(kPeerMAC, kLocalMAC, 0x0800, Datagram(kLocalIP, kPeerIP, 1, m)));
      // Each frame should give a tshark line with its type, identifier, sequence number and
      // checksum status 1.
      expected += std::string(request ? "8" : "0") + "\t" + std::to_string(id) + "\t" + std::to_string(seq) + "\t1\n";
    }
  }
  if (!TSharkAvailable()) GTEST_SKIP() << "tshark not installed";
  const std::string path = file.write();
  EXPECT_EQ(TSharkProblems(path), "");
  EXPECT_EQ(RunTShark(path, "-Y 'icmp.checksum_bad || _ws.expert.severity >= warning' -T fields -e frame.number"), "");
  EXPECT_EQ(RunTShark(path, "-T fields -e icmp.type -e icmp.ident -e icmp.seq -e icmp.checksum.status"), expected);
}

// A message whose sum folds to 0xFFFF before the checksum is set carries checksum 0.
TEST(ICMPv4Echo, FoldedSumOfAllOnesGivesZeroChecksum) {
  Packet p;
  MakeICMPv4EchoReply(p, 0xffff, 0);
  const Bytes m = BytesOf(p);
  EXPECT_EQ(m, (Bytes{0, 0, 0, 0, 0xff, 0xff, 0, 0}));
  EXPECT_EQ(ValidateBytes(m), ICMPv4ValidationResult::Ok);
  Packet zeros;
  MakeICMPv4EchoReply(zeros, 0, 0);  // all-zero words: the checksum is the complement 0xFFFF
  EXPECT_EQ(Read16(BytesOf(zeros), 2), 0xffff);
}

// The header goes into the headroom: the payload bytes are not moved.
TEST(ICMPv4Echo, WritesIntoHeadroom) {
  Packet p = PacketOf(Pattern(40));
  p.prepend(64);
  p.getPacketBuffer()->resize(40);  // 64 bytes of room in front of the payload
  const std::uint8_t* payload = p.data();
  MakeICMPv4EchoRequest(p, 1, 1);
  // The payload pointer is unchanged, so the header went in front of it without copying.
  EXPECT_EQ(p.data() + 8, payload);
}

// ICMPv6 echo: the pseudo-header (with the upper-layer length) enters the checksum but not
// the packet; swapping the addresses leaves the checksum as it is; tshark agrees.
TEST(ICMPv6Echo, BuildsRequestsAndRepliesOverThePseudoHeader) {
  Packet empty;
  MakeICMPv6EchoRequest(empty, 7, 9, kSource6, kDestination6);
  const Bytes e = BytesOf(empty);
  ASSERT_EQ(e.size(), 8u);
  EXPECT_EQ(e[0], 128);
  EXPECT_EQ(Read16(e, 4), 7);
  EXPECT_EQ(Read16(e, 6), 9);
  Bytes pseudo(kSource6.bytes().begin(), kSource6.bytes().end());
  pseudo.insert(pseudo.end(), kDestination6.bytes().begin(), kDestination6.bytes().end());
  // The pseudo-header ends with the upper-layer length 8 and next header 58; summing it with the
  // message must fold to 0xFFFF.
  pseudo.insert(pseudo.end(), {0, 0, 0, 8, 0, 0, 0, 58});
  pseudo.insert(pseudo.end(), e.begin(), e.end());
  EXPECT_EQ(CheckSum16(pseudo.data(), pseudo.size()), 0xffff);

  Packet swapped;
  MakeICMPv6EchoRequest(swapped, 7, 9, kDestination6, kSource6);
  // The one's-complement sum does not depend on word order, so swapping source and destination
  // gives the same bytes.
  EXPECT_EQ(BytesOf(swapped), e);

  PcapTestFile file("icmpv6-echo");
  std::string expected;
  for (std::size_t size : {0u, 1u, 56u, 57u, 1000u}) {
    for (const bool request : {true, false}) {
      Packet p = size ? PacketOf(Pattern(size)) : Packet();
      if (request) MakeICMPv6EchoRequest(p, 0x4321, static_cast<std::uint16_t>(size), kSource6, kDestination6);
      else MakeICMPv6EchoReply(p, 0x4321, static_cast<std::uint16_t>(size), kSource6, kDestination6);
      const Bytes m = BytesOf(p);
      ASSERT_EQ(m.size(), 8 + size);
      EXPECT_EQ(Bytes(m.begin() + 8, m.end()), Pattern(size));
      const ICMPv6EchoDecoder d(m.data(), m.size());
      EXPECT_EQ(d.getType(), request ? ICMPv6Type::EchoRequest : ICMPv6Type::EchoReply);
      EXPECT_EQ(d.getIdentifier(), 0x4321);
      EXPECT_EQ(d.getSequenceNumber(), size);
      EXPECT_EQ(d.getPayloadLength(), size);
      file.add(Frame(kPeerMAC, kLocalMAC, 0x86dd, IPv6Datagram(kSource6, kDestination6, m)));
      expected += std::string(request ? "128" : "129") + "\t1\n";
    }
  }
  if (!TSharkAvailable()) GTEST_SKIP() << "tshark not installed";
  const std::string path = file.write();
  EXPECT_EQ(RunTShark(path, "-Y '_ws.malformed || _ws.expert.severity >= warning' -T fields -e frame.number"), "");
  EXPECT_EQ(RunTShark(path, "-T fields -e icmpv6.type -e icmpv6.checksum.status"), expected);
}

TEST(ICMPv6EchoDecoder, EchoAccessorsRefuseOtherTypes) {
  // Type 135 is not an echo type, so the echo-only accessors must throw.
  const Bytes ns = {135, 0, 0, 0, 0, 1, 0, 2};
  const ICMPv6EchoDecoder d(ns.data(), ns.size());
  EXPECT_FALSE(d.isEcho());
  try {
    d.getIdentifier();
    ADD_FAILURE() << "no throw";
  } catch (const std::logic_error& e) {
    EXPECT_STREQ(e.what(), "ICMPv6Decoder::getIdentifier called on non-echo message.");
  }
  try {
    d.getSequenceNumber();
    ADD_FAILURE() << "no throw";
  } catch (const std::logic_error& e) {
    EXPECT_STREQ(e.what(), "ICMPv6Decoder::getSequenceNUmber called on non-echo message.");
  }
}

TEST(ICMPv6Type, PrintedNames) {
  const struct {
    unsigned value;
    const char* name;
  } cases[] = {{1, "DestinationUnreachable"},
               {128, "EchoRequest"},
               {129, "EchoReply"},
               {130, "MulticastListenerQuery"},
               {131, "MulticastListenerReport"},
               {132, "MulticastListenerDone"},
               {133, "RouterSolicitation"},
               {134, "RouterAdvertisement"},
               {135, "NeighborSolicitation"},
               {136, "NeighborAdvertisement"},
               {137, "Redirect"},
               {143, "Version2MulticastListenerReport"},
               {200, "Unknown ICMPv6 Type(200)"},
               {0, "Unknown ICMPv6 Type(0)"}};
  // Known types print their names; any other value prints as "Unknown ICMPv6 Type(n)".
  for (const auto& c : cases) {
    std::ostringstream os;
    os << ICMPv6Type(c.value);
    EXPECT_EQ(os.str(), c.name);
  }
}
