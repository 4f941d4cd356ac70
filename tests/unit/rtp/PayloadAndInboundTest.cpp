// Payload blocks cut, number and pad their packets; the inbound statistics follow sequence
// numbers (probation, jumps, late packets, wraps) and build reception report blocks.
#include "Applications/RTP/RTPDecoder.h"
#include "Applications/RTP/RTPInboundResults.h"
#include "Applications/RTP/RTPOutboundResults.h"
#include "Applications/RTP/RTPPayloadBlock.h"

#include "RTPTestSupport.h"

#include <gtest/gtest.h>

#include <stdexcept>

namespace Calverin {
namespace Stack {
namespace {

// Octet i holds i cut to 8 bits, so each payload chunk can be told apart by its contents.
std::vector<std::uint8_t> Payload(std::size_t n) {
  std::vector<std::uint8_t> out(n);
  for (std::size_t i = 0; i < n; ++i) out[i] = std::uint8_t(i);
  return out;
}

TEST(RTPPayloadBlockTest, CutsNumbersAndRepeatsThePayload) {
  // A 10-octet payload is cut into 4-octet pieces (4, 4, 2) and sent twice, giving six packets
  // with sequence numbers from 0 and timestamps from 1000 stepping by 160.
  RTPPayloadBlock block(Payload(10), 4, 0, 8, 1000, 160, false, 0x11223344, {}, 2);
  RTPOutboundResults results;
  Packet packet;
  std::vector<std::size_t> sizes;
  std::uint16_t seq = 0;
  std::uint32_t ts = 1000;
  // consume fills one packet per call and returns false once every repetition is spent.
  while (block.consume(packet, results)) {
    const RTPDecoder d(packet.data(), packet.size(), 0);
    EXPECT_EQ(d.getSequenceNumber(), seq++);
    EXPECT_EQ(d.getTimestamp(), ts);
    EXPECT_EQ(d.getSSRC(), 0x11223344u);
    EXPECT_EQ(d.getPayloadType(), 8u);
    ts += 160;
    // There are no CSRCs, so the payload is everything after the 12-octet header.
    sizes.push_back(packet.size() - 12);
  }
  EXPECT_EQ(sizes, (std::vector<std::size_t>{4, 4, 2, 4, 4, 2}));
  // 2 repetitions of 10 octets makes 20. mTimestamp holds the timestamp the next packet would get:
  // 1000 + 6*160.
  EXPECT_EQ(results.mPayloadOctets, 20);
  EXPECT_EQ(results.mTimestamp, 1000u + 6 * 160);
  EXPECT_FALSE(block.consume(packet, results));

  // A repeat count of 0 yields no packet at all.
  RTPPayloadBlock none(Payload(3), 4, 0, 0, 0, 0, false, 0, {}, 0);
  EXPECT_FALSE(none.consume(packet, results));
  // A zero piece size and an empty payload are both refused at construction.
  EXPECT_THROW(RTPPayloadBlock(Payload(3), 0, 0, 0, 0, 0, false, 0, {}, 1), std::runtime_error);
  EXPECT_THROW(RTPPayloadBlock({}, 4, 0, 0, 0, 0, false, 0, {}, 1), std::runtime_error);
}

TEST(RTPPayloadBlockTest, PaddingCSRCsAndWraps) {
  // The piece size of 160 exceeds the 5-octet payload, so a single packet carries it all.
  RTPPayloadBlock block(Payload(5), 160, 4, 0, 0xFFFFFFF0, 0x20, true, 1, {7, 8}, 1);
  RTPOutboundResults results;
  Packet packet;
  ASSERT_TRUE(block.consume(packet, results));
  const RTPDecoder d(packet.data(), packet.size(), 0);
  EXPECT_TRUE(d.getPadding());
  EXPECT_TRUE(d.getMarker());
  EXPECT_EQ(d.getCSRCCount(), 2u);
  // 12 header octets, two 4-octet CSRCs, 5 payload octets and 4 padding octets.
  EXPECT_EQ(packet.size(), 12u + 8 + 5 + 4);
  // The last padding octet carries the padding count.
  EXPECT_EQ(packet.data()[packet.size() - 1], 4);
  EXPECT_EQ(Read32(packet.data() + 12), 7u);
  // Worked: 0xFFFFFFF0 + 0x20 = 0x100000010, which keeps 0x10 in 32 bits.
  EXPECT_EQ(results.mTimestamp, 0x10u);  // wrapped silently
  EXPECT_EQ(results.mPayloadOctets, 5);
}

// receive builds a bare version-2 header (0x80, payload type 0, no CSRCs) followed by `payload`
// zero octets, then feeds it through a decoder into results.update.
class InboundTest : public ::testing::Test {
 protected:
  void receive(std::uint16_t seq, std::uint32_t ts = 0, std::uint32_t ssrc = 5, std::size_t payload = 10) {
    std::vector<std::uint8_t> bytes(12 + payload);
    bytes[0] = 0x80;
    Write16(bytes.data() + 2, seq);
    Write32(bytes.data() + 4, ts);
    Write32(bytes.data() + 8, ssrc);
    results.update(RTPDecoder(bytes.data(), bytes.size(), 0));
  }
  // at() throws for an SSRC never seen, which fails the calling test.
  const RTPSourceCounters& source(std::uint32_t ssrc = 5) { return results.mSources.at(ssrc); }
  RTPInboundResults results;
};

TEST_F(InboundTest, ProbationCountsFromTheSecondSequentialPacket) {
  // Packet 1 only starts probation; 2 and 3 are counted, so 2 packets of 10 octets give 20.
  for (std::uint16_t s : {1, 2, 3}) receive(s);
  EXPECT_EQ(source().mReceived, 2u);
  EXPECT_EQ(source().mPayloadOctets, 20u);
  // The gap from 1 to 3 restarts probation, so counting starts again from 4. The base sequence
  // stays at the first packet, 1.
  for (std::uint16_t s : {1, 3, 4, 5}) receive(s, 0, 6);
  EXPECT_EQ(source(6).mReceived, 2u);
  EXPECT_EQ(source(6).mBaseSequence, 1u);
}

TEST_F(InboundTest, LateJumpsAndWraps) {
  for (std::uint16_t s : {1000, 1001, 1002}) receive(s);
  // Worked: 1002 - 852 = 150 behind the highest. It is counted as misordered, not as received.
  receive(852);  // 150 behind
  EXPECT_EQ(source().mMisordered, 1u);
  EXPECT_EQ(source().mReceived, 2u);
  receive(4002);  // 3000 ahead: ignored until the next follows it directly
  // After a jump of 3000 the next expected number, 4003, is recorded, and the highest sequence
  // stays put.
  EXPECT_EQ(source().mBadSequence, 4003u);
  EXPECT_EQ(source().mMaxSequence, 1002);
  // The packet that directly follows the jump is accepted as the new highest.
  receive(4003);
  EXPECT_EQ(source().mMaxSequence, 4003);
  EXPECT_EQ(source().mReceived, 3u);

  for (std::uint16_t s : {65534, 65535, 0}) receive(s, 0, 9);
  // 65535 to 0 counts one cycle of the 16-bit sequence space.
  EXPECT_EQ(source(9).mCycles, 1u);
  const auto blocks = results.generateReceptionReports(Internal(), nullptr);
  ASSERT_EQ(blocks.size(), 2u);
  // Block 1 covers SSRC 9, whose SSRC is stored at offset 0.
  EXPECT_EQ(Read32(blocks[1].mOctets), 9u);
  // The extended highest sequence is the cycles shifted left by 16, plus the highest: (1 << 16) +
  // 0 = 65536.
  EXPECT_EQ(Read32(blocks[1].mOctets + 8), 65536u);
  EXPECT_EQ(Read32(blocks[1].mOctets + 16), 0u);  // no sender report: LSR and DLSR 0
}

TEST_F(InboundTest, TimestampWrapsAndTheSourceCap) {
  receive(1, 0xFFFFFF00);
  receive(2, 0xFFFFFFA0);
  receive(3, 0x00000050);
  // The timestamp step from 0xFFFFFFA0 down to 0x50 counts as one wrap.
  EXPECT_EQ(source().mTimestampWraps, 1u);
  // Each new SSRC sends a single packet 1. The source table stops growing at kMaxSources, and
  // reports stop at kMaxReportBlocks.
  for (std::uint32_t ssrc = 100; ssrc < 100 + RTPInboundResults::kMaxSources + 10; ++ssrc) receive(1, 0, ssrc);
  EXPECT_EQ(results.mSources.size(), RTPInboundResults::kMaxSources);
  EXPECT_EQ(results.generateReceptionReports(Internal(), nullptr).size(), RTPInboundResults::kMaxReportBlocks);
}

}  // namespace
}  // namespace Stack
}  // namespace Calverin
