/*
 * Checks the engine's frame classifier and its CRC32C against independent references. Crc32c is
 * compared with a Boost CRC set to the Castagnoli polynomial, a zero seed and no final XOR. The
 * same reference recomputes the flow hash from the port and address bytes. A table of hand-built
 * frames pins the flags, the VLAN count, the layer 3 and 4 offsets and whether a hash was set,
 * including for truncated and malformed frames. The IPv6 cases tie ClassifyFrame's transport
 * offset to the extension length that IPv6Decoder measures, so the two walks must stay in step.
 */
#include <Calverin/Engine/Crc32c.h>
#include <Calverin/Engine/FilterHash.h>
#include <Calverin/Engine/PacketInfo.h>
#include <Calverin/Stack/IPv6Decoder.h>

#include "LogCapture.h"
#include "TestFrames.h"

#include <boost/crc.hpp>
#include <gtest/gtest.h>

#include <string>

namespace Calverin {
namespace {

using namespace Testing;

TEST(Crc32cTest, MatchesCastagnoliWithoutInversion) {
  const std::string text = "123456789 and some more bytes to pass the word loop";
  // The lengths cover empty input, tails shorter than a word and runs through the word loop; 51 is
  // the whole text.
  for (size_t n : {0u, 1u, 3u, 4u, 9u, 17u, 51u}) {
    boost::crc_optimal<32, 0x1EDC6F41, 0, 0, true, true> reference;
    reference.process_bytes(text.data(), n);
    EXPECT_EQ(reference.checksum(), Crc32c(0, reinterpret_cast<const uint8_t*>(text.data()), n))
        << n;
  }
  // Chaining equals one pass over the concatenation.
  const auto* data = reinterpret_cast<const uint8_t*>(text.data());
  // The first call's result is passed as the seed of the second, so 5 bytes then 7 bytes must give
  // the same value as all 12 bytes at once.
  EXPECT_EQ(Crc32c(0, data, 12), Crc32c(Crc32c(0, data, 5), data + 5, 7));
}

// One expected classification: the flags, the VLAN tags counted, the layer 3 and layer 4 offsets
// from the frame start (0 where unset), and whether the hash is non-zero.
struct ClassifyCase {
  const char* name;
  Bytes frame;
  uint16_t flags;
  uint16_t vlans;
  uint16_t l3;
  uint16_t l4;
  bool hashed;
};

// An IHL of 6 gives a 24-byte IPv4 header with options, so TCP starts at 14 + 24 = 38.
Bytes IPv4Tcp(bool multicast, unsigned ihl) {
  Bytes b = Ethernet(multicast, {0x0800});
  AppendIPv4(b, 6, ihl);
  AppendTCP(b, 80, 8080);
  return b;
}

Bytes DoubleTaggedUdp() {
  // Two 4-byte tags push IPv4 to 14 + 8 = 22 and UDP to 22 + 20 = 42.
  Bytes b = Ethernet(false, {0x88A8, 0x8100, 0x0800});
  AppendIPv4(b, 17);
  AppendUDP(b, 1, 2);
  return b;
}

Bytes PPPoEUdp(bool multicast) {
  Bytes b = Ethernet(multicast, {0x8864});
  // An 8-byte PPPoE session header whose last two bytes carry PPP protocol 0x0021, which puts IPv4
  // at 22 with no VLAN counted.
  Append(b, {0x11, 0x00, 0x00, 0x01, 0x00, 0x00, 0x00, 0x21});
  AppendIPv4(b, 17);
  AppendUDP(b, 1, 2);
  return b;
}

Bytes IPv6HopByHopUdp() {
  Bytes b = Ethernet(false, {0x86DD});
  AppendIPv6(b, 0);
  // An 8-byte hop-by-hop header whose next header is 17, so UDP would start at 14 + 40 + 8 = 62.
  Append(b, {17, 0, 0, 0, 0, 0, 0, 0});
  AppendUDP(b, 1, 2);
  return b;
}

Bytes IPv6Udp() {
  Bytes b = Ethernet(false, {0x86DD});
  AppendIPv6(b, 17);
  AppendUDP(b, 1, 2);
  return b;
}

Bytes Arp() {
  Bytes b = Ethernet(true, {0x0806});
  Pad(b, 42);
  return b;
}

Bytes TruncatedUdp() {
  Bytes b = Ethernet(false, {0x0800});
  AppendIPv4(b, 17);
  Append(b, {0, 1, 0, 2});  // only 4 of the 8 UDP bytes
  return b;
}

Bytes TagWithoutRoom() { return Ethernet(false, {0x8100}); }  // 14 bytes, tag cut off

TEST(ClassifyFrameTest, TableOfFrames) {
  // Flag bits as the table uses them: 0x01 comes with a group destination, 0x04 with IPv4, 0x08
  // with IPv6 and 0x10 with UDP. The hop-by-hop and truncated cases still record offsets but get
  // no transport flag or hash. The cut-off tag is counted but gets no offset.
  const ClassifyCase cases[] = {
      {"IPv4 options TCP", IPv4Tcp(false, 6), 0x64, 0, 14, 38, true},
      {"IPv4 options TCP to group", IPv4Tcp(true, 6), 0x65, 0, 14, 38, true},
      {"two tags", DoubleTaggedUdp(), 0x14, 2, 22, 42, true},
      {"13 bytes", Bytes(13, 0xFF), 0, 0, 0, 0, false},
      {"ARP broadcast", Arp(), 0x01, 0, 0, 0, false},
      {"PPPoE IPv4 UDP", PPPoEUdp(false), 0x16, 0, 22, 42, true},
      {"PPPoE IPv4 UDP group", PPPoEUdp(true), 0x17, 0, 22, 42, true},
      {"IPv6 hop-by-hop UDP", IPv6HopByHopUdp(), 0x08, 0, 14, 62, false},
      {"IPv6 UDP", IPv6Udp(), 0x18, 0, 14, 54, true},
      {"truncated UDP", TruncatedUdp(), 0x04, 0, 14, 34, false},
      {"tag cut off", TagWithoutRoom(), 0x00, 1, 0, 0, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const PacketInfo info = ClassifyFrame(c.frame.data(), static_cast<uint32_t>(c.frame.size()));
    EXPECT_EQ(c.flags, info.mFlags);
    EXPECT_EQ(c.vlans, info.mVLANCount);
    EXPECT_EQ(c.l3, info.mL3Offset);
    EXPECT_EQ(c.l4, info.mL4Offset);
    EXPECT_EQ(c.hashed, info.mHash != 0);
  }
}

TEST(ClassifyFrameTest, HashCoversPortsThenAddresses) {
  Bytes frame = DoubleTaggedUdp();
  const PacketInfo info = ClassifyFrame(frame.data(), static_cast<uint32_t>(frame.size()));
  // The hash input is the 4 port bytes at 42, followed by the 8 address bytes at 22 + 12 = 34, in
  // that order.
  Bytes fed(frame.begin() + 42, frame.begin() + 46);
  fed.insert(fed.end(), frame.begin() + 22 + 12, frame.begin() + 22 + 20);
  boost::crc_optimal<32, 0x1EDC6F41, 0, 0, true, true> reference;
  reference.process_bytes(fed.data(), fed.size());
  EXPECT_EQ(reference.checksum(), info.mHash);
  // CalculateFilterHash takes the ports and the addresses as separate pointers and must give the
  // same value as that reference.
  EXPECT_EQ(info.mHash, CalculateFilterHash(&frame[42], &frame[34], 8));

  // Payload and other header bytes do not move the frame to another group.
  Bytes other = frame;
  // An extra payload byte and a changed TTL at IPv4 offset 8 must leave the hash as it was, so
  // frames of one flow land in one group.
  other.push_back(0x99);
  other[22 + 8] = 1;  // TTL
  EXPECT_EQ(info.mHash, ClassifyFrame(other.data(), static_cast<uint32_t>(other.size())).mHash);
}

TEST(ClassifyFrameTest, ParseIPv6AddsToWhatIsKnown) {
  Bytes frame = IPv6HopByHopUdp();
  PacketInfo info;
  info.mFlags = PacketInfo::Multicast;
  info.mVLANCount = 3;
  // ParseIPv6 starts at the IPv6 header, given its offset 14 in the frame, and only adds its own
  // flag and offsets. The preset Multicast flag (0x01) and the VLAN count survive, which gives
  // 0x09.
  ParseIPv6(info, frame.data() + 14, static_cast<uint32_t>(frame.size() - 14), 14);
  EXPECT_EQ(0x09, info.mFlags);
  EXPECT_EQ(3, info.mVLANCount);
  EXPECT_EQ(62, info.mL4Offset);
  EXPECT_EQ(0u, info.mHash);
}

TEST(ClassifyFrameTest, UnsupportedNextHeaderLogsAndStops) {
  // The warning is capped, so its window is reset first; otherwise an earlier test could have used
  // it up and the expected line would be missing.
  Stack::IPv6Decoder::GetUnsupportedNextHeaderLog().reset();  // a fresh window of the capped line
  LogCapture capture(Logging::WARNING);
  Bytes frame = Ethernet(false, {0x86DD});
  AppendIPv6(frame, 0);
  Append(frame, {200, 0, 0, 0, 0, 0, 0, 0});  // hop-by-hop, then an unknown header
  // The bytes after the unknown header make sure the walk stops because of the header type, not
  // because the frame ends.
  Pad(frame, frame.size() + 16);
  const PacketInfo info = ClassifyFrame(frame.data(), static_cast<uint32_t>(frame.size()));
  EXPECT_EQ(0x08, info.mFlags);
  // The offset stays just behind the hop-by-hop header, at 14 + 40 + 8.
  EXPECT_EQ(62, info.mL4Offset);
  EXPECT_TRUE(capture.contains(
      "IPv6Decoder: Unable to get Extension Length via unsupported NextHeader: IPv6NextHeader(200)"));
}

TEST(ClassifyFrameTest, ExtensionWalkStopsAtFrameEnd) {
  Bytes frame = Ethernet(false, {0x86DD});
  AppendIPv6(frame, 60);
  // A header extension length of 200 means (200 + 1) * 8 = 1608 bytes, far past the two bytes
  // present; the offset must still not point outside the frame.
  Append(frame, {43, 200});  // claims 1608 bytes, frame ends here
  const PacketInfo info = ClassifyFrame(frame.data(), static_cast<uint32_t>(frame.size()));
  EXPECT_EQ(0x08, info.mFlags);
  EXPECT_LE(info.mL4Offset, frame.size());
}

// The engine classifies a frame's IPv6 extension headers exactly as the IPv6 layer will
// read them: its transport offset lies behind the chain that the layer's walk measures.
TEST(ClassifyFrameTest, ExtensionChainAsTheIPv6LayerMeasuresIt) {
  const struct {
    const char* name;
    uint8_t first;
    Bytes chain;
    std::size_t length;
  } cases[] = {
      {"UDP", 17, {}, 0},
      {"hop-by-hop, UDP", 0, {17, 0, 0, 0, 0, 0, 0, 0}, 8},
      {"fragment, routing (16 bytes), TCP", 44,
       {43, 0, 0, 1, 0, 0, 0, 0, 6, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}, 24},
      {"destination options, ESP", 60, {50, 0, 0, 0, 0, 0, 0, 0}, 8},
      {"routing header past the frame end", 43, {17, 3, 0, 0}, 0},
      {"fragment header cut short", 44, {17, 0, 0}, 0},
  };
  // Each case builds Ethernet, a 40-byte IPv6 header naming the first header, then the chain. The
  // offset must equal 54 plus the length the decoder reports. A fragment header counts 8 bytes and
  // a routing header with length 1 counts 16, which makes 24. ESP ends the walk after 8 bytes. A
  // routing header claiming 32 bytes with only 4 present, and a fragment header of 3 bytes, both
  // measure 0.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Bytes frame = Ethernet(false, {0x86DD});
    AppendIPv6(frame, c.first);
    frame.insert(frame.end(), c.chain.begin(), c.chain.end());
    const PacketInfo info = ClassifyFrame(frame.data(), static_cast<uint32_t>(frame.size()));
    EXPECT_EQ(info.mL4Offset, 14u + 40u + c.length);
    EXPECT_EQ(Stack::IPv6Decoder::getExtensionLength(frame.data() + 54, frame.size() - 54,
                                                     static_cast<Stack::IPv6NextHeader>(c.first)),
              c.length);
  }
}

}  // namespace
}  // namespace Calverin
