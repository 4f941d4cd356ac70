/*
 * Checks IPv4PacketFactory, which prepends IPv4 headers built from a template header and one
 * option block, along with the one-off helpers MakeIPv4Packet and MakeIPv4FragmentPackets. Each
 * test builds packets with the helpers below, reads the headers back with IPv4Decoder, and
 * compares fields, lengths and identifications. Fragment packets are compared byte for byte with
 * what FragmentIPv4Packet makes of the same datagram. The last test writes the built headers to a
 * pcap file and has tshark dissect them when it is installed.
 */
#include <Calverin/Stack/IPv4Decoder.h>
#include <Calverin/Stack/IPv4Fragmentation.h>
#include <Calverin/Stack/IPv4PacketFactory.h>
#include <Calverin/Stack/PacketBuffer.h>

#include "PcapTestFile.h"

#include <gtest/gtest.h>

#include <set>
#include <sstream>
#include <stdexcept>
#include <thread>

using namespace Calverin;
using namespace Calverin::Stack;

namespace {

const IPv4Address kSource(198, 18, 0, 1), kDestination(198, 18, 0, 2);

// The factory is expected to keep this template's type of service, Don't Fragment flag, protocol
// and addresses, and to overwrite its time to live and identification.
IPv4Header Template() {
  IPv4Header h;
  h.typeOfService = 0xb8;
  h.setFlagsAndFragmentOffset(IPv4Header::DontFragmentFlag);
  h.timeToLive = 5;           // replaced by 64
  h.setIdentification(1000);  // replaced by a random start
  h.setProtocol(IPProtNum::UDP);
  h.setSource(kSource);
  h.setDestination(kDestination);
  return h;
}

// A 4-byte option block; since 4 is a multiple of 4, every header that carries it is 20 + 4 = 24
// bytes.
IPv4OptionData RouterAlert() {
  IPv4OptionData o;
  o.data[0] = 0x94;
  o.data[1] = 0x04;
  o.length = 4;
  return o;
}

// Payload byte i holds i mod 256, so payload bytes can be found behind the header; n of 0 leaves
// the packet with no storage at all.
Packet WithPayload(std::size_t n) {
  Packet p;
  std::vector<std::uint8_t> bytes(n);
  for (std::size_t i = 0; i < n; ++i) bytes[i] = static_cast<std::uint8_t>(i);
  if (n) p.push_front(bytes.data(), n);
  return p;
}

std::vector<std::uint8_t> BytesOf(const Packet& p) { return std::vector<std::uint8_t>(p.data(), p.data() + p.size()); }

}  // namespace

TEST(IPv4PacketFactory, SessionHeadersCarryTheTemplateAndConsecutiveIdentifications) {
  IPv4PacketFactory factory(Template(), RouterAlert());
  // prepend_header is exercised on payloads of 8 bytes, 0 bytes, and no storage.
  Packet first = WithPayload(8), second = WithPayload(0), third;
  factory.prepend_header(first);
  factory.prepend_header(second);
  factory.prepend_header(third);  // no storage yet: gets a buffer
  const std::vector<std::pair<Packet*, std::size_t>> packets = {{&first, 8}, {&second, 0}, {&third, 0}};
  // The counter starts at an unknown value, so the first packet's identification is the base; the
  // uint16 cast keeps the check right when the counter wraps from 65535 to 0.
  const std::uint16_t id0 = IPv4Decoder(first.data(), first.size()).getIdentification();
  for (std::size_t i = 0; i < packets.size(); ++i) {
    SCOPED_TRACE(i);
    const Packet& p = *packets[i].first;
    ASSERT_EQ(p.size(), 24 + packets[i].second);
    IPv4Decoder d(p.data(), p.size());
    EXPECT_EQ(d.validate(), IPv4ValidationResult::Ok);
    // Byte 0 holds version 4 in the high nibble and the header length in 32-bit words in the low
    // one: 6 words are the 24 bytes.
    EXPECT_EQ(p.data()[0], 0x46);
    EXPECT_EQ(d.getTotalLength(), p.size());
    EXPECT_EQ(d.getIdentification(), static_cast<std::uint16_t>(id0 + i));
    EXPECT_EQ(d.getTimeToLive(), 64);
    EXPECT_EQ(d.getTypeOfService(), 0xb8);
    EXPECT_TRUE(d.getDontFragmentFlag());
    EXPECT_EQ(d.getProtocol(), IPProtNum::UDP);
    EXPECT_EQ(d.getSource(), kSource);
    EXPECT_EQ(d.getDestination(), kDestination);
    // The option block sits directly after the 20-byte base header.
    EXPECT_EQ(p.data()[20], 0x94);
    EXPECT_EQ(p.data()[21], 0x04);
  }
  EXPECT_EQ(first.data()[24 + 7], 7);  // the payload stays behind the header
}

TEST(IPv4PacketFactory, DefaultFactoryHasAnEmptyTemplate) {
  IPv4PacketFactory factory;
  EXPECT_EQ(factory.getHeaderLength(), 20u);
  Packet p = WithPayload(4);
  factory.prepend_header(p);
  IPv4Decoder d(p.data(), p.size());
  EXPECT_EQ(d.validate(), IPv4ValidationResult::Ok);
  EXPECT_EQ(d.getTimeToLive(), 64);
  EXPECT_EQ(d.getSource(), IPv4Address());
  EXPECT_EQ(static_cast<int>(d.getProtocol()), 0);
  EXPECT_EQ(d.getTotalLength(), 24);
}

TEST(IPv4PacketFactory, RefusesBadOptionsAndOversizedDatagrams) {
  IPv4OptionData odd;
  // 6 is not a multiple of 4, the unit of the header length field, so the constructor throws, and
  // MakeIPv4Packet refuses the same block.
  odd.length = 6;
  EXPECT_THROW(IPv4PacketFactory(Template(), odd), std::invalid_argument);
  IPv4OptionData tooLong;
  // 44 option bytes would make a 64-byte header, beyond the 60 bytes a 4-bit count of 32-bit words
  // can express.
  tooLong.length = 44;
  EXPECT_THROW(IPv4PacketFactory(Template(), tooLong), std::invalid_argument);
  Packet q;
  EXPECT_THROW(MakeIPv4Packet(q, IPProtNum::UDP, kSource, kDestination, odd), std::invalid_argument);

  IPv4PacketFactory factory(Template(), IPv4OptionData());
  // 65515 payload bytes plus a 20-byte header give 65535, the largest 16-bit total length; one
  // more byte would need 65536.
  Packet fits = WithPayload(65515), big = WithPayload(65516);
  EXPECT_THROW(factory.prepend_header(big), std::length_error);
  // The refused call leaves the packet without a header.
  EXPECT_EQ(big.size(), 65516u);
  factory.prepend_header(fits);
  EXPECT_EQ(IPv4Decoder(fits.data(), fits.size()).getTotalLength(), 65535);
}

TEST(IPv4PacketFactory, OneOffDatagramsShareOneCounterAcrossThreads) {
  auto idOfNext = [] {
    Packet p = WithPayload(2);
    MakeIPv4Packet(p, IPProtNum::ICMP, kSource, kDestination, IPv4OptionData());
    return IPv4Decoder(p.data(), p.size()).getIdentification();
  };
  const std::uint16_t a = idOfNext(), b = idOfNext();
  EXPECT_EQ(b, static_cast<std::uint16_t>(a + 1));

  // 4 × 2000 = 8000 identifications is fewer than the 65536 a 16-bit counter has, so any duplicate
  // means two calls drew the same value.
  constexpr int kThreads = 4, kEach = 2000;
  std::vector<std::vector<std::uint16_t>> seen(kThreads);
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t)
    threads.emplace_back([&, t] {
      // Each thread writes only its own vector, so no lock is needed.
      for (int i = 0; i < kEach; ++i) seen[t].push_back(idOfNext());
    });
  for (auto& t : threads) t.join();
  std::set<std::uint16_t> all;
  for (const auto& s : seen) all.insert(s.begin(), s.end());
  EXPECT_EQ(all.size(), std::size_t(kThreads * kEach));

  Packet p = WithPayload(3);
  MakeIPv4Packet(p, IPProtNum::UDP, kSource, kDestination, RouterAlert());
  IPv4Decoder d(p.data(), p.size());
  EXPECT_EQ(d.validate(), IPv4ValidationResult::Ok);
  EXPECT_EQ(d.getHeaderLength(), 24u);
  EXPECT_EQ(d.getTotalLength(), 27);
  EXPECT_EQ(d.getTimeToLive(), 64);
  // One-off packets carry type of service 0, and bytes 6 and 7 (flags and offset) are zero, so
  // Don't Fragment is clear.
  EXPECT_EQ(d.getTypeOfService(), 0);
  EXPECT_EQ(p.data()[6], 0);
  EXPECT_EQ(p.data()[7], 0);
}

TEST(IPv4PacketFactory, FragmentPacketsAreStampedCopies) {
  IPv4PacketFactory factory(Template(), RouterAlert());
  Packet p = WithPayload(3000);
  factory.prepend_header(p);
  const auto before = std::chrono::system_clock::now();
  const auto fragments = MakeIPv4FragmentPackets(p, 1500);
  // Each fragment keeps the 24-byte header, leaving 1476 bytes; offsets count 8-byte units, so
  // that rounds down to 1472, and 1472 + 1472 + 56 carry the 3000 bytes.
  ASSERT_EQ(fragments.size(), 3u);
  std::vector<std::vector<std::uint8_t>> expected;
  FragmentIPv4Packet(BytesOf(p), 1500, expected);
  for (std::size_t i = 0; i < fragments.size(); ++i) {
    EXPECT_EQ(BytesOf(fragments[i]), expected[i]);
    EXPECT_GE(fragments[i].getPacketBuffer()->mTimestamp, before);
    EXPECT_NE(fragments[i].getPacketBuffer(), p.getPacketBuffer());
  }
  // An MTU of 24 holds the header and no payload.
  EXPECT_THROW(MakeIPv4FragmentPackets(p, 24), std::logic_error);
}

TEST(IPv4PacketFactory, TSharkDissectsTheBuiltHeaders) {
  if (!Testing::TSharkAvailable()) GTEST_SKIP() << "tshark is not installed; dissection not checked";
  struct Case {
    const char* name;
    Packet packet;
    std::string fields;  // ttl, header length, total length, DF, MF
  };
  // Protocol 253 (experimentation): dissectors show the test payload as plain data.
  IPv4Header plain = Template();
  plain.protocol = 253;
  std::vector<Case> cases;
  {
    IPv4PacketFactory f(plain, IPv4OptionData());
    Packet p = WithPayload(30);
    f.prepend_header(p);
    cases.push_back({"session, no options", p, "64,20,50,1,0"});
  }
  {
    IPv4PacketFactory f(plain, RouterAlert());
    Packet p = WithPayload(30);
    f.prepend_header(p);
    cases.push_back({"session with router alert", p, "64,24,54,1,0"});
  }
  {
    Packet p = WithPayload(9);
    MakeIPv4Packet(p, static_cast<IPProtNum>(253), kSource, kDestination, IPv4OptionData());
    cases.push_back({"one-off", p, "64,20,29,0,0"});
  }
  {
    IPv4PacketFactory f(plain, RouterAlert());
    Packet p = WithPayload(100);
    f.prepend_header(p);
    // 68 − 24 = 44, rounded down to 40, gives fragments of 40 + 40 + 20 payload bytes; the first
    // totals 64 and the last 44, each with the option copied.
    auto fragments = MakeIPv4FragmentPackets(p, 68);
    ASSERT_EQ(fragments.size(), 3u);
    cases.push_back({"first fragment", fragments[0], "64,24,64,0,1"});
    cases.push_back({"last fragment", fragments[2], "64,24,44,0,0"});
  }
  Testing::PcapTestFile file("ipv4-headers");
  for (const auto& c : cases) file.add(Testing::EthernetFrame(0x0800, BytesOf(c.packet), {2, 0, 0, 0, 0, 2}));
  file.write();
  // An empty result means tshark flagged no frame as malformed, as checksum-bad, or as having a
  // fragment error.
  EXPECT_EQ(Testing::TSharkProblems(file.path()), "");
  // With defragmentation off, each fragment is dissected on its own line, in the order the frames
  // were added.
  std::istringstream lines(Testing::RunTShark(file.path(), "-o ip.defragment:FALSE -T fields -E separator=, -e ip.ttl "
                                                           "-e ip.hdr_len -e ip.len -e ip.flags.df -e ip.flags.mf"));
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::string line;
    ASSERT_TRUE(std::getline(lines, line));
    EXPECT_EQ(line, c.fields);
  }
}
