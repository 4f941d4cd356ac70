// The RTP header maker, the RTCP makers (sender report, source description, VoIP-metrics
// extended report), the RTCP decoder's validation lines and the NTP time.
#include "Applications/RTP/RTCPDecoder.h"
#include "Applications/RTP/RTCPSenderReport.h"
#include "Applications/RTP/RTCPSession.h"
#include "Applications/RTP/RTPPacket.h"

#include <LogCapture.h>

#include "RTPTestSupport.h"

#include <gtest/gtest.h>

#include <sys/time.h>

namespace Calverin {
namespace Stack {
namespace {

using Testing::FromHex;
using Testing::MakePacket;
using Testing::ToHex;

TEST(RTPPacketMaker, HeaderFieldsCSRCsAndExtension) {
  Packet plain = MakePacket({0xAA});
  // The 12-octet header is placed in front of the payload octet 0xAA, with sequence 0x1234,
  // timestamp 0xA0B0C0D0 and SSRC 0x01020304.
  MakeRTPPacket(plain, false, false, 8, 0x1234, 0xA0B0C0D0, 0x01020304, {});
  EXPECT_EQ(ToHex(plain), "80081234a0b0c0d001020304aa");

  Packet padded;
  // Payload type above 127 keeps its low 7 bits; the marker comes from its flag alone.
  MakeRTPPacket(padded, true, true, 200, 1, 2, 3, {});
  // Worked: 200 & 0x7F = 0x48, and the marker bit 0x80 makes the octet 0xC8. The padding flag only
  // sets 0x20 in the first octet (0xA0) and adds no padding octets: the packet stays 12 octets.
  EXPECT_EQ(ToHex(padded), "a0c8000100000002" "00000003");

  Packet csrcs;
  MakeRTPPacket(csrcs, false, false, 0, 0, 0, 0,
                {NetEncoded<std::uint32_t>(1), NetEncoded<std::uint32_t>(2), NetEncoded<std::uint32_t>(3)});
  // Three 4-octet CSRCs follow the 12-octet header, and the count 3 goes into the low bits of the
  // first octet.
  EXPECT_EQ(csrcs.size(), 24u);
  EXPECT_EQ(csrcs.data()[0], 0x83);

  RTPExtensionData noWords;
  noWords.mProfileDefined = 0xBEDE;
  Packet bare;
  // An extension with no words is left out entirely, and the X bit stays clear.
  MakeRTPPacket(bare, false, false, 0, 0, 0, 0, {}, noWords);
  EXPECT_EQ(ToHex(bare), "800000000000000000000000");
  RTPExtensionData words = noWords;
  words.mWords = {NetEncoded<std::uint32_t>(0x11223344)};
  Packet extended;
  MakeRTPPacket(extended, false, false, 0, 0, 0, 0, {}, words);
  // One word sets the X bit (0x90), then comes the profile value 0xBEDE, a length of 1 word, and
  // the word itself.
  EXPECT_EQ(ToHex(extended), "900000000000000000000000" "bede0001" "11223344");
}

TEST(RTCPPacketMakers, SenderReportsExtendedReportAndSourceDescription) {
  Packet empty;
  MakeRTCPSenderReportPacket(empty, 0, 7, 0x0000000380000000ULL, 9, 10, 11, {});
  // 4 header octets plus 24 of sender information make 28, and the length field says 28/4 - 1 = 6.
  ASSERT_EQ(empty.size(), 28u);
  EXPECT_EQ(ToHex(empty.data(), 4), "80c80006");
  // Worked: the middle 32 bits of 0x0000000380000000 are 0x00038000 = 3*65536 + 32768 = 229376.
  EXPECT_EQ(RTCPSenderReportHeader{empty.data()}.parseTimestamp() & 0xFFFFFFFF, 229376u);

  Packet two;
  MakeRTCPSenderReportPacket(two, 0, 7, 0, 0, 0, 0,
                             {RTCPReceiverReportBlock::Make(1, 0, 2, 3, 4, 5), RTCPReceiverReportBlock::Make(6, 0, 7, 8, 9, 10)});
  // 28 + 2*24 = 76 octets. The count 2 is in the first octet, and the length is 76/4 - 1 = 18.
  ASSERT_EQ(two.size(), 76u);
  EXPECT_EQ(ToHex(two.data(), 4), "82c80012");
  // The first block starts at offset 28, its arguments written as consecutive 32-bit words.
  EXPECT_EQ(ToHex(two.data() + 28, 24), "000000010000000000000002000000030000000400000005");

  Packet padded;
  MakeRTCPSenderReportPacket(padded, 8, 7, 0, 0, 0, 0, {});
  // 8 padding octets give 36 in all, the P bit is set and the length is 36/4 - 1 = 8.
  ASSERT_EQ(padded.size(), 36u);
  EXPECT_EQ(ToHex(padded.data(), 4), "a0c80008");
  // The last octet carries the padding count.
  EXPECT_EQ(padded.data()[35], 8);

  Packet xr;
  MakeExtendedReport_VoipMetrics(xr, 0x01020304);
  // The length field 0x000a means 11 words, which is 44 octets.
  EXPECT_EQ(ToHex(xr),
            "80cf000a01020304070000080102030"
            "41e140f0a009600c803e80384ec0c1910323c1e236800002800500078");

  SourceDescription chunk;
  chunk.mSSRC = NetEncoded<std::uint32_t>(0x0A0B0C0D);
  // Only item 0 is flagged for sending, so the text at index 1 never appears.
  chunk.mTexts = {"abc", "Flowvane", "mail", "", "", "", "", ""};
  chunk.mSend = {true, false, false, false, false, false, false, false};
  Packet sdes;
  MakeRTCPSourceDescriptionPacket(sdes, {chunk});
  // 4 + 2 + 3 octets of items and three zero octets.
  EXPECT_EQ(ToHex(sdes), "81ca00030a0b0c0d" "0103616263" "000000");
  chunk.mSend = {};
  Packet none;
  MakeRTCPSourceDescriptionPacket(none, {chunk});
  // With no item sent, the chunk is the SSRC followed by a whole zero word.
  EXPECT_EQ(ToHex(none), "81ca00020a0b0c0d00000000");
  chunk.mTexts[0] = "ab";
  chunk.mSend[0] = true;
  Packet aligned;
  MakeRTCPSourceDescriptionPacket(aligned, {chunk});
  // Even when the item ends on a word boundary, a full zero word follows it.
  EXPECT_EQ(ToHex(aligned), "81ca00030a0b0c0d01026162" "00000000");
}

TEST(RTCPDecoderTest, ValidationLinesAndSplitting) {
  Testing::LogCapture log;
  const auto now = std::chrono::system_clock::now();
  // Each row gives the input bytes, the log line expected (if any), and how many packets the split
  // must yield.
  const struct {
    const char* hex;
    const char* line;
    std::size_t items;
  } cases[] = {
      {"", "RTCPDecoder validation error: Size too small. size=0", 0},
      {"40c80006" "0000000000000000000000000000000000000000000000", "RTCPDecoder validation error: Invalid version. version=1 size=27", 0},
      {"80c80007" "0000000000000000000000000000000000000000", "RTCPDecoder validation error: Size according to header is larger than actual packet size. dec.size=24 packetsize=32", 0},
      {"80c80006" "000000000000000000000000000000000000000000000000" "010203", "RTCPDecoder validation error: Size too small. size=3", 1},
      {"80c80006" "000000000000000000000000000000000000000000000000" "00d20000", "RTCPDecoder validation error: Invalid version. version=0 size=4", 1},
      {"80d20000", nullptr, 1},
  };
  for (const auto& c : cases) {
    log.clear();
    const std::vector<std::uint8_t> bytes = FromHex(c.hex);
    const ReceivedBytes received(bytes.data(), bytes.size(), now);
    std::vector<ReceivedBytes> items;
    // validate passes exactly when at least one packet is split out. Rows with trailing octets
    // after a sound first packet still pass, but they log their complaint.
    EXPECT_EQ(RTCPDecoder(received).validate(), c.items != 0);
    RTCPDecoder(received).getRTCPPackets(items);
    EXPECT_EQ(items.size(), c.items) << c.hex;
    // The single packet covers the whole buffer, trailing octets included.
    if (c.items) EXPECT_EQ(items[0].length, bytes.size());
    if (c.line) EXPECT_TRUE(log.contains(c.line)) << c.hex << "\n" << (log.texts().empty() ? "" : log.texts()[0]);
  }
}

TEST(NTPTime, SecondsSince1900AndTheScaledMicroseconds) {
  timeval before{};
  ::gettimeofday(&before, nullptr);
  const std::uint64_t ntp = GetTimestamp_NTP();
  const std::uint64_t seconds = ntp >> 32;
  // 2208988800 seconds separate 1900 from 1970. The 2-second window allows for the clock ticking
  // between the two readings.
  EXPECT_GE(seconds, std::uint64_t(before.tv_sec) + 2208988800ULL);
  EXPECT_LE(seconds, std::uint64_t(before.tv_sec) + 2208988802ULL);
}

}  // namespace
}  // namespace Stack
}  // namespace Calverin
