/*
 * Tests TxPacket, the buffer that holds one outgoing frame, along with the checksum and length
 * helpers in PacketSupport. A nonzero tag passed to the constructor or to assign reserves four tag
 * bytes in front of the frame. A zero tag leaves the frame at the start of storage. assign also
 * classifies the frame and returns its hash. copyFrom and swapBytes move frame bytes between
 * packets, and setMaxSize zero-fills storage behind the frame. emulateOffloadFeatures computes the
 * IPv4 header checksum and the UDP/TCP checksum only for flags that are both enabled and dirty.
 * The results are checked by folding headers with FoldedSum until they give 0xFFFF.
 */
#include <Calverin/Engine/PacketSupport.h>
#include <Calverin/Engine/TxPacket.h>

#include "TestFrames.h"

#include <gtest/gtest.h>

namespace Calverin {
namespace {

using namespace Testing;

// The UDP/TCP checksum verifies when the pseudo-header plus segment sums to 0xFFFF.
uint32_t L4VerifySumV4(const Bytes& f, size_t l3, size_t l4, uint8_t protocol) {
  // The pseudo-header sum starts from the protocol number plus the L4 length, which is everything
  // from l4 to the end of the frame. The next step adds the 8 bytes of source and destination
  // address at offset 12 of the IPv4 header. The segment sum then folds on top of that, so frame
  // padding past the segment would be counted as segment bytes.
  uint32_t pseudo = protocol + static_cast<uint32_t>(f.size() - l4);
  pseudo = FoldedSum(&f[l3 + 12], 8, pseudo);
  return FoldedSum(&f[l4], f.size() - l4, pseudo);
}

TEST(TxPacketTest, AssignPreparesTagRoomAndClassifies) {
  const Bytes frame = UdpFrame(100);
  TxPacket tagged(frame.data(), frame.data() + frame.size(), 0x1234);
  ASSERT_TRUE(tagged.hasTagRoom());
  // Only the low 12 bits of 0x1234 show up after the 0x8100 tag type, so the test expects 0x0234.
  EXPECT_EQ((Bytes{0x81, 0x00, 0x02, 0x34}), Bytes(tagged.getStorage(), tagged.getStorage() + 4));
  EXPECT_EQ(tagged.getStorage() + 4, tagged.getData());
  EXPECT_EQ(100, tagged.getSize());
  EXPECT_EQ(14, tagged.getPacketInfo().mL3Offset);  // counted from the frame, not the tag room
  EXPECT_TRUE(tagged.getPacketInfo().isUDP());

  TxPacket plain;
  const Bytes small(frame.begin(), frame.begin() + 42);
  // assign returns the same hash that ClassifyFrame computes for the frame. Its tag of 0 means no
  // tag room is made.
  EXPECT_EQ(ClassifyFrame(small.data(), 42).mHash, plain.assign(small.data(), small.data() + 42, 0));
  EXPECT_FALSE(plain.hasTagRoom());
  EXPECT_EQ(plain.getStorage(), plain.getData());
  EXPECT_EQ(42, plain.getSize());
  // Even a 42-byte frame leaves storage with capacity for at least 60 bytes.
  EXPECT_GE(plain.getStorageVector().capacity(), 60u);
}

// A copy has bytes of its own (its frame inside them, behind the tag room); trading bytes
// leaves each with the other's frame and its own settings.
TEST(TxPacketTest, CopyFromAndSwapBytes) {
  const Bytes frame = UdpFrame(100);
  TxPacket original(frame.data(), frame.data() + frame.size(), 7);
  original.setEnabledOffloadFlags(OffloadFlags_L4Checksum);
  original.setTimeTagOffset(16);
  TxPacket copy;
  copy.copyFrom(original);
  EXPECT_EQ(copy.getStorage() + 4, copy.getData());
  EXPECT_NE(original.getData(), copy.getData());
  // The copy's storage matches the original byte for byte, from the tag room through the end of
  // the 100-byte frame.
  EXPECT_EQ(Bytes(original.getStorage(), original.getData() + 100), Bytes(copy.getStorage(), copy.getData() + 100));
  EXPECT_EQ(OffloadFlags_L4Checksum, copy.getEnabledOffloadFlags());
  EXPECT_EQ(16, copy.getTimeTagOffset());
  EXPECT_TRUE(copy.hasTagRoom());
  // The flipped byte lives only in the copy's storage, which shows the copy does not share bytes
  // with the original.
  copy.getData()[50] ^= 0xFF;
  EXPECT_EQ(frame[50], original.getData()[50]);

  // The counter is raised on original only. After the swap, original still reads 1 and copy reads
  // 0, so sequence counters stay with their packet rather than moving with the bytes.
  original.takeSequenceNumber();
  original.swapBytes(copy);
  EXPECT_EQ(static_cast<uint8_t>(frame[50] ^ 0xFF), original.getData()[50]);
  EXPECT_EQ(frame[50], copy.getData()[50]);
  EXPECT_EQ(original.getStorage() + 4, original.getData());
  EXPECT_EQ(1u, original.getSequenceCounter());
  EXPECT_EQ(0u, copy.getSequenceCounter());
}

TEST(TxPacketTest, AssignKeepsOffloadFlagsAndTagOffsets) {
  const Bytes frame = UdpFrame(80);
  TxPacket p(frame.data(), frame.data() + frame.size(), 0);
  p.setEnabledOffloadFlags(3);
  p.markDirty(2);
  p.setSequenceTagOffset(12);
  p.takeSequenceNumber();
  // Reassigning a shorter frame with a different tag keeps the enabled and dirty flags, the
  // sequence tag offset and the sequence counter.
  p.assign(frame.data(), frame.data() + 70, 5);
  EXPECT_EQ(3, p.getEnabledOffloadFlags());
  EXPECT_EQ(2, p.getDirtyOffloadFlags());
  EXPECT_EQ(12, p.getSequenceTagOffset());
  EXPECT_EQ(1u, p.getSequenceCounter());
}

TEST(TxPacketTest, SetMaxSizeZeroFillsAndKeepsFrame) {
  const Bytes frame = UdpFrame(64);
  TxPacket p(frame.data(), frame.data() + frame.size(), 7);
  p.setMaxSize(1514);
  // 1514 bytes of frame plus 4 bytes of tag room gives at least 1518 bytes of storage.
  EXPECT_GE(p.getStorageVector().size(), 1518u);
  EXPECT_EQ(p.getStorage() + 4, p.getData());
  EXPECT_EQ(64, p.getSize());
  EXPECT_EQ(frame, Bytes(p.getData(), p.getData() + 64));
  for (unsigned i = 64; i < 1514; ++i) ASSERT_EQ(0, p.getData()[i]) << i;
  p.setMaxSize(100);  // smaller: nothing changes
  EXPECT_GE(p.getMaxSize(), 1514u);
}

// Setting either tag offset resets the sequence counter to 0, even when it has already been
// raised.
TEST(TxPacketTest, TagOffsetsRestartTheSequence) {
  TxPacket p;
  p.takeSequenceNumber();
  p.takeSequenceNumber();
  p.setTimeTagOffset(20);
  EXPECT_EQ(0u, p.getSequenceCounter());
  p.takeSequenceNumber();
  p.setSequenceTagOffset(10);
  EXPECT_EQ(0u, p.getSequenceCounter());
}

struct OffloadCase {
  const char* name;
  uint8_t enabled;
  uint8_t dirty;
  bool ipv4ChecksumSet;
  bool udpChecksumSet;
  uint8_t dirtyAfter;
};

TEST(TxPacketTest, EmulatesOnlyEnabledAndDirtyChecksums) {
  // In these cases bit 1 is the IPv4 header checksum and bit 2 the L4 checksum. dirtyAfter equals
  // dirty with the enabled bits cleared. For example, "ip only" gives 3 & ~1 = 2, so the UDP flag
  // stays dirty and its checksum is not computed.
  const OffloadCase cases[] = {
      {"ip only", 1, 3, true, false, 2},
      {"udp only", 2, 3, false, true, 1},
      {"both", 3, 3, true, true, 0},
      {"none dirty", 3, 0, false, false, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A 99-byte payload makes the UDP segment an odd length, so the last byte is summed as half a
    // word.
    const Bytes frame = UdpFrame(99);  // odd UDP payload
    TxPacket p(frame.data(), frame.data() + frame.size(), 0);
    p.setEnabledOffloadFlags(c.enabled);
    p.markDirty(c.dirty);
    p.emulateOffloadFeatures();
    EXPECT_EQ(c.dirtyAfter, p.getDirtyOffloadFlags());
    const Bytes out(p.getData(), p.getData() + p.getSize());
    // The 20-byte IPv4 header at offset 14 verifies only when its own checksum is included and the
    // fold gives 0xFFFF.
    EXPECT_EQ(c.ipv4ChecksumSet, FoldedSum(&out[14], 20) == 0xFFFF);
    EXPECT_EQ(c.udpChecksumSet, L4VerifySumV4(out, 14, 34, 17) == 0xFFFF);
    EXPECT_EQ(frame.size(), out.size());  // no pad byte written
  }
}

TEST(TxPacketTest, ChecksumsOfOtherHeaders) {
  {
    SCOPED_TRACE("IPv6 UDP");
    Bytes f = Ethernet(false, {0x86DD});
    AppendIPv6(f, 17, 20);
    AppendUDP(f, 5, 6, 20);
    Pad(f, 74, 0xA5);
    TxPacket p(f.data(), f.data() + f.size(), 0);
    p.setEnabledOffloadFlags(3);
    p.markDirty(3);
    p.emulateOffloadFeatures();
    EXPECT_EQ(0, p.getDirtyOffloadFlags());
    const uint8_t* d = p.getData();
    // The IPv6 pseudo-header is the 32 address bytes at 14 + 8 = 22, plus next header 17 and the
    // UDP length of 20. The UDP segment begins right after the 40-byte IPv6 header, at 54.
    uint32_t pseudo = FoldedSum(d + 22, 32, 17 + 20);
    EXPECT_EQ(0xFFFFu, FoldedSum(d + 54, 20, pseudo));
  }
  {
    SCOPED_TRACE("IPv4 TCP with options");
    Bytes f = Ethernet(false, {0x0800});
    // With a 24-byte IPv4 header, the TCP header starts at 14 + 24 = 38, which is where
    // L4VerifySumV4 looks below.
    AppendIPv4(f, 6, 6, 44);
    AppendTCP(f, 80, 81);
    TxPacket p(f.data(), f.data() + f.size(), 0);
    p.setEnabledOffloadFlags(3);
    p.markDirty(3);
    p.emulateOffloadFeatures();
    const Bytes out(p.getData(), p.getData() + p.getSize());
    EXPECT_EQ(0xFFFFu, FoldedSum(&out[14], 24));  // all 24 header bytes
    EXPECT_EQ(0xFFFFu, L4VerifySumV4(out, 14, 38, 6));
  }
  {
    SCOPED_TRACE("IPv4 neither UDP nor TCP");
    Bytes f = Ethernet(false, {0x0800});
    // Protocol 1 is neither UDP nor TCP. Only the L4 flag is enabled, so it is cleared without
    // writing anything. The IPv4 flag stays dirty, which gives 1, and the frame is unchanged.
    AppendIPv4(f, 1, 5, 46);
    Pad(f, 60, 0x77);
    TxPacket p(f.data(), f.data() + f.size(), 0);
    p.setEnabledOffloadFlags(2);
    p.markDirty(3);
    p.emulateOffloadFeatures();
    EXPECT_EQ(1, p.getDirtyOffloadFlags());
    EXPECT_EQ(f, Bytes(p.getData(), p.getData() + 60));
  }
}

TEST(PacketSupportTest, UdpChecksumZeroIsSentAsAllOnes) {
  // Choose the payload so that the sum before complement is 0xFFFF.
  Bytes f = UdpFrame(44);
  f[42] = f[43] = 0;
  // The lengths 30 and 10 match this 44-byte frame: the IPv4 packet starts at 14 and the UDP
  // segment at 34. The checksum lands at 34 + 6 = 40, and bytes 42-43 are the first payload word.
  UDPSupport::update_checksum_v4(&f[14], 30, &f[34], 10);
  uint16_t first = Read16(&f[40]);
  // Adding the computed checksum into the payload word makes the next result 0.
  f[42] = static_cast<uint8_t>(first >> 8);
  f[43] = static_cast<uint8_t>(first);
  UDPSupport::update_checksum_v4(&f[14], 30, &f[34], 10);
  // A computed checksum of 0 is written as 0xFFFF.
  EXPECT_EQ(0xFFFF, Read16(&f[40]));
}

TEST(PacketSupportTest, LengthFields) {
  Bytes b(64, 0);
  // PPPoE stores the length at offset 4 and IPv4 the total length at offset 2. The IPv6 helper
  // subtracts the 40-byte header, so 100 becomes a payload length of 60. The UDP length goes in as
  // given.
  PPPoESupport::update_length(b.data(), 0x1234);
  EXPECT_EQ(0x1234, Read16(&b[4]));
  IPv4Support::update_length(b.data(), 0x0102);
  EXPECT_EQ(0x0102, Read16(&b[2]));
  IPv6Support::update_length(b.data() + 10, 100);
  EXPECT_EQ(60, Read16(&b[14]));
  UDPSupport::update_length(b.data() + 30, 508);
  EXPECT_EQ(508, Read16(&b[34]));
}

}  // namespace
}  // namespace Calverin
