/*
 * Checks FragmentIPv4Packet, DefragmentIPv4Packet and the header checksum helper. A table of cases
 * fixes the payload bytes each fragment must carry for a given payload, option set, MTU and flags.
 * Each fragment is decoded and compared with the original, and joining must give the original back
 * with DF and the reserved flag cleared. The same cases, written to a pcap file, must be
 * reassembled by tshark to the original payload. Further tests cover MTUs without room, malformed
 * input, link padding and first-fragment flags on joining, and that the tshark check does report
 * bad frames.
 */
#include <Calverin/Stack/IPv4Decoder.h>
#include <Calverin/Stack/IPv4Fragmentation.h>

#include "IPv4TestDatagrams.h"
#include "PcapTestFile.h"

#include <gtest/gtest.h>

#include <iomanip>
#include <sstream>
#include <stdexcept>

using namespace Calverin;
using namespace Calverin::Stack;
using Testing::MakeDatagram;

namespace {

// One fragmentation scenario; carried lists the payload bytes of each fragment, in order.
struct FragmentCase {
  const char* name;
  std::size_t payload;
  std::vector<std::uint8_t> options;
  unsigned mtu;
  std::uint16_t flags;
  std::vector<std::size_t> carried;
};

std::vector<FragmentCase> FragmentCases() {
  const std::vector<std::uint8_t> routerAlert = {0x94, 0x04, 0x00, 0x00};
  // Forty option bytes make a 60-byte header, so at MTU 576 the 516 bytes of room are cut to 512.
  std::vector<std::uint8_t> forty(40, 0x01);  // NOPs
  forty[0] = 0x82;                             // security option, copied into every fragment
  forty[1] = 11;
  for (int i = 2; i < 11; ++i) forty[i] = 0;
  // With routerAlert the header is 24 bytes, which leaves 1476 of room at MTU 1500, cut to 1472,
  // so 3000 splits into 1472, 1472 and 56. At MTU 33 the 13 bytes of room are cut to 8, so 30
  // bytes split into 8, 8, 8 and 6.
  return {
      {"two full fragments", 2960, {}, 1500, 0, {1480, 1480}},
      {"options shorten the step to a multiple of 8", 3000, routerAlert, 1500, 0, {1472, 1472, 56}},
      {"don't-fragment is cleared", 2000, {}, 1500, IPv4Header::DontFragmentFlag, {1480, 520}},
      {"reserved flag is cleared", 2000, {}, 1500, IPv4Header::ReservedFlag, {1480, 520}},
      {"fits in one", 100, {}, 1500, 0, {100}},
      {"payload equal to the room still steps", 1480, {}, 1500, 0, {1480}},
      {"room not a multiple of 8", 30, {}, 33, 0, {8, 8, 8, 6}},
      {"forty option bytes", 1200, forty, 576, 0, {512, 512, 176}},
      {"no payload", 0, {}, 1500, 0, {}},
  };
}

// The flags and fragment offset, read big-endian from bytes 6 and 7.
std::uint16_t FlagsOf(const std::vector<std::uint8_t>& d) { return std::uint16_t(d[6] << 8 | d[7]); }

// Two lower-case hex digits per byte with no separators, matching the text expected from tshark's
// data.data field.
std::string Hex(const std::uint8_t* p, std::size_t n) {
  std::ostringstream s;
  for (std::size_t i = 0; i < n; ++i) s << std::hex << std::setw(2) << std::setfill('0') << unsigned(p[i]);
  return s.str();
}

}  // namespace

TEST(IPv4Fragmentation, ChecksumMatchesTheKnownExample) {
  // The header of the well-known worked example: checksum b861.
  std::vector<std::uint8_t> h = {0x45, 0x00, 0x00, 0x73, 0x00, 0x00, 0x40, 0x00, 0x40, 0x11,
                                 0x00, 0x00, 0xc0, 0xa8, 0x00, 0x01, 0xc0, 0xa8, 0x00, 0xc7};
  // The count 5 is passed for this 20-byte header, so it is in 4-byte words.
  const std::uint16_t sum = CalculateIPv4HeaderChecksum(h.data(), 5);
  // The sum is checked byte by byte in memory, so the result must be stored in network byte order
  // whatever the host's order.
  const auto* b = reinterpret_cast<const std::uint8_t*>(&sum);
  EXPECT_EQ(b[0], 0xb8);
  EXPECT_EQ(b[1], 0x61);
}

TEST(IPv4Fragmentation, CutsAtTheMTUWithOptionsInEveryFragment) {
  for (const auto& c : FragmentCases()) {
    SCOPED_TRACE(c.name);
    const auto packet = MakeDatagram(c.payload, c.options, 0x4321, c.flags);
    // The header size, 20 plus the options that every fragment repeats.
    const std::size_t h = 20 + c.options.size();
    std::vector<std::vector<std::uint8_t>> fragments;
    FragmentIPv4Packet(packet, c.mtu, fragments);
    ASSERT_EQ(fragments.size(), c.carried.size());
    std::size_t offset = 0;
    for (std::size_t i = 0; i < fragments.size(); ++i) {
      SCOPED_TRACE(i);
      const auto& f = fragments[i];
      IPv4Decoder d(f.data(), f.size());
      EXPECT_EQ(d.validate(), IPv4ValidationResult::Ok);
      // Each fragment must fit the MTU, and its total length field must equal its actual size.
      EXPECT_LE(f.size(), c.mtu);
      EXPECT_EQ(f.size(), h + c.carried[i]);
      EXPECT_EQ(d.getTotalLength(), f.size());
      EXPECT_EQ(d.getFragmentOffset(), offset);
      EXPECT_EQ(offset % 8, 0u);
      EXPECT_EQ(d.getMoreFragmentsFlag(), i + 1 < fragments.size());
      EXPECT_FALSE(d.getDontFragmentFlag());
      EXPECT_FALSE(d.getReservedFlag());
      EXPECT_EQ(d.getIdentification(), 0x4321);
      // Everything but length, flags and checksum is the packet's header, options included.
      for (std::size_t k : {0u, 1u, 4u, 5u, 8u, 9u}) EXPECT_EQ(f[k], packet[k]) << k;
      EXPECT_TRUE(std::equal(packet.begin() + 12, packet.begin() + h, f.begin() + 12));
      // Each fragment's payload is the slice of the original that starts at the running offset.
      EXPECT_TRUE(std::equal(f.begin() + h, f.end(), packet.begin() + h + offset));
      offset += c.carried[i];
    }
    EXPECT_EQ(offset, c.payload);
    // No payload gives no fragments, and so nothing to join.
    if (fragments.empty()) continue;
    auto joined = DefragmentIPv4Packet(fragments);
    auto expected = packet;
    expected[6] &= 0x1f;  // the fragments carried no DF or reserved flag
    Testing::FixChecksum(expected);
    EXPECT_EQ(joined, expected);
  }
}

TEST(IPv4Fragmentation, TSharkReassemblesTheFragmentsToTheOriginal) {
  if (!Testing::TSharkAvailable()) GTEST_SKIP() << "tshark is not installed; reassembly not checked";
  Testing::PcapTestFile file("ipv4-fragments");
  std::vector<std::string> expectedPayloads;
  std::uint16_t id = 100;
  for (const auto& c : FragmentCases()) {
    // Only cases that produce at least two fragments are written; each gets its own identification
    // and payload, so a reassembled payload can be matched to its id.
    if (c.carried.size() < 2) continue;
    ++id;
    const auto packet = MakeDatagram(c.payload, c.options, id, c.flags, static_cast<std::uint8_t>(id));
    std::vector<std::vector<std::uint8_t>> fragments;
    FragmentIPv4Packet(packet, c.mtu, fragments);
    for (const auto& f : fragments) file.add(Testing::EthernetFrame(0x0800, f, {2, 0, 0, 0, 0, 2}));
    const std::size_t h = 20 + c.options.size();
    expectedPayloads.push_back(std::to_string(id) + "," + Hex(packet.data() + h, c.payload));
  }
  file.write();
  EXPECT_EQ(Testing::TSharkProblems(file.path()), "");
  const std::string out = Testing::RunTShark(
      file.path(), "-o ip.defragment:TRUE -Y ip.reassembled.length -T fields -E separator=, -e ip.id -e data.data");
  std::istringstream lines(out);
  for (const auto& expected : expectedPayloads) {
    std::string line;
    ASSERT_TRUE(std::getline(lines, line)) << out;
    // The id comes first; stoul with base 0 reads it in decimal or as 0x-prefixed hex, and it is
    // compared in decimal.
    const auto slash = line.find(',');
    ASSERT_NE(slash, std::string::npos);
    const unsigned shownId = std::stoul(line.substr(0, slash), nullptr, 0);
    EXPECT_EQ(std::to_string(shownId) + line.substr(slash), expected);
  }
  std::string extra;
  // tshark must report no reassembled datagram beyond the expected ones.
  EXPECT_FALSE(std::getline(lines, extra)) << extra;
}

TEST(IPv4Fragmentation, RefusesAnMTUWithoutRoom) {
  // The 4-byte option makes a 24-byte header, so MTUs 0, 20 and 24 all leave no room.
  const auto packet = MakeDatagram(100, {0x94, 0x04, 0, 0});
  std::vector<std::vector<std::uint8_t>> out;
  for (unsigned mtu : {0u, 20u, 24u}) {
    try {
      FragmentIPv4Packet(packet, mtu, out);
      ADD_FAILURE() << mtu;
    } catch (const std::logic_error& e) {
      EXPECT_STREQ(e.what(), "MTU <= Header Size!");
    }
  }
  // Less than 8 bytes of room cannot carry a payload that needs several fragments; it must
  // neither loop nor cut.
  EXPECT_THROW(FragmentIPv4Packet(packet, 31, out), std::logic_error);
  // Without options the 23-byte datagram fits within MTU 31 and goes out whole as one fragment.
  FragmentIPv4Packet(MakeDatagram(3), 31, out);
  ASSERT_EQ(out.size(), 1u);
  EXPECT_EQ(out[0].size(), 23u);
}

// Every malformed input throws invalid_argument and adds nothing to out.
TEST(IPv4Fragmentation, RefusesMalformedInputAndJoinsNothingToNothing) {
  std::vector<std::vector<std::uint8_t>> out;
  auto packet = MakeDatagram(100);
  packet[3] = 0xff;  // total length beyond the bytes
  EXPECT_THROW(FragmentIPv4Packet(packet, 60, out), std::invalid_argument);
  // Ten bytes are shorter than any IPv4 header.
  EXPECT_THROW(FragmentIPv4Packet(std::vector<std::uint8_t>(10, 0x45), 60, out), std::invalid_argument);
  auto longHeader = MakeDatagram(4);
  longHeader[0] = 0x4f;  // 60-byte header in a 24-byte packet
  EXPECT_THROW(FragmentIPv4Packet(longHeader, 60, out), std::invalid_argument);
  EXPECT_TRUE(out.empty());
  // Joining an empty list gives an empty result.
  EXPECT_TRUE(DefragmentIPv4Packet({}).empty());
}

TEST(IPv4Fragmentation, JoiningIgnoresLinkPaddingAndKeepsTheFirstFragmentsFlags) {
  const auto packet = MakeDatagram(40, {}, 7, IPv4Header::DontFragmentFlag);
  auto first = Testing::MakeFragment(packet, 0, 16, true);
  // The first fragment gets the don't-fragment bit. The joined flags must be exactly DF, so they
  // come from the first fragment with more-fragments cleared.
  first[6] |= 0x40;
  Testing::FixChecksum(first);
  first.resize(first.size() + 6, 0xee);  // padding after the total length
  auto second = Testing::MakeFragment(packet, 16, 40, false);
  second.resize(second.size() + 3, 0xee);
  const auto joined = DefragmentIPv4Packet({first, second});
  // The padding is cut, so the joined datagram is exactly as long as the original.
  ASSERT_EQ(joined.size(), packet.size());
  EXPECT_EQ(FlagsOf(joined), IPv4Header::DontFragmentFlag);
  EXPECT_TRUE(std::equal(joined.begin() + 20, joined.end(), packet.begin() + 20));
  EXPECT_EQ(IPv4Decoder(joined.data(), joined.size()).validate(), IPv4ValidationResult::Ok);
}

// The dissection checks above pass on silence, so make sure they do speak up.
TEST(IPv4Fragmentation, TheDissectionCheckReportsBadFrames) {
  if (!Testing::TSharkAvailable()) GTEST_SKIP() << "tshark is not installed";
  Testing::PcapTestFile file("ipv4-bad");
  auto badChecksum = MakeDatagram(20);
  // Flipping bits in byte 10 spoils the header checksum.
  badChecksum[10] ^= 0x55;
  file.add(Testing::EthernetFrame(0x0800, MakeDatagram(20)));
  file.add(Testing::EthernetFrame(0x0800, badChecksum));
  file.add(Testing::EthernetFrame(0x0806, {0, 1, 8, 0, 6, 4, 0, 1, 2, 0, 0, 0}));  // cut short
  file.write();
  // Frames 2 and 3 are reported, one line each, and the intact first frame is not.
  EXPECT_EQ(Testing::TSharkProblems(file.path()), "2\n3\n");
}
