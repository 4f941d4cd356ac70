// RTP between two emulated hosts: counts, loss emulation, media security, refusals.
#include "Applications/RTP/RTPSession.h"

#include <Calverin/Communication/Exceptions.h>

#include <LogCapture.h>

#include "RTPPairFixture.h"

#include <gtest/gtest.h>

#include <stdexcept>

namespace Calverin {
namespace Testing {
namespace {

namespace RTP = Communication::RTP;

class RTPControllerTest : public RTPPairFixture {
 protected:
  RTPControllerTest() : RTPPairFixture("rtpctl") {}
};

// Sequence numbers start at 0, as the capture-ring test shows. Withholding every 10th of 50 drops
// 9, 19, 29, 39 and 49, so 45 arrive and the highest is 48.
TEST_F(RTPControllerTest, LossEmulationWithholdsEveryNthPacket) {
  RTPController& b = RTPController::Create(*mB);
  b.setLocalPort(5004);
  b.startInbound();
  RTPController& a = sender(RTPController::Create(*mA), "198.18.0.2", 5004, 6);
  // Here 10 works as a percentage: 5 of the 50 are withheld and counted as dropped. They still
  // count in OctetCount (50 × 160 = 8000).
  a.setOutboundLossFraction(10);
  a.setOutboundPayloadBlock(Voice(50));
  ASSERT_TRUE(Await([&] { return Sent(a) == 50; }));
  // B captures 45 packets but reports 44 received, and the streamed message shows both counts if
  // the wait times out.
  ASSERT_TRUE(Await([&] { return Received(b, 6) == 44; })) << Received(b, 6) << " captured " << b.getLastPackets(100).size();
  const RTP::OutboundResult out = a.getOutboundResult();
  EXPECT_EQ(out.mKeys, (std::vector<RTP::OutboundResultId>{RTP::Reserved110, RTP::Reserved100, RTP::OctetCount,
                                                           RTP::PacketCount, RTP::DroppedPacketCount}));
  EXPECT_EQ(out.mValues, (std::vector<long>{0, 0, 8000, 50, 5}));
  const auto in = b.getInboundResults();
  ASSERT_EQ(in.size(), 1u);
  EXPECT_EQ(in[0].mKeys.size(), 16u);
  // 7040 is 44 × 160, which matches the received count, not the 45 captured.
  EXPECT_EQ(Value(in[0], RTP::OctetsReceived), 7040);
  EXPECT_EQ(Value(in[0], RTP::HighestSequenceNumber), 48);  // the 50th was withheld
  // Packets arrive one by one with the payload as sent.
  const auto packets = b.getLastPackets(100);
  // 45 is 50 sent minus the 5 withheld.
  ASSERT_EQ(packets.size(), 45u);
  EXPECT_EQ(packets[0].version, 2);
  EXPECT_EQ(packets[0].ssrc, 6);
  // Timestamps step by the 160 that Voice sets as timestampIncrement.
  EXPECT_EQ(packets[1].rtpTimestamp - packets[0].rtpTimestamp, 160);
  EXPECT_EQ(packets[0].payload, std::string(160, 'v'));
  // getLastPackets returns the newest n oldest first, so the second of two is sequence 48, the
  // last to arrive.
  EXPECT_EQ(b.getLastPackets(2).size(), 2u);
  EXPECT_EQ(b.getLastPackets(2)[1].sequenceNumber, 48);
}

TEST_F(RTPControllerTest, LossSettingsOnlyChangeAboveZero) {
  RTPController& b = RTPController::Create(*mB);
  b.setLocalPort(5004);
  b.startInbound();
  RTPController& a = sender(RTPController::Create(*mA), "198.18.0.2", 5004, 7);
  a.setOutboundLossFraction(2);    // every 50th
  a.setOutboundLossFraction(0);    // changes nothing
  a.setOutboundInterPacketGap(0);  // back to back
  a.setOutboundPayloadBlock(Voice(100, 20));
  ASSERT_TRUE(Await([&] { return Sent(a) == 100; }));
  // A fraction of 2 drops 2 of 100, and the later 0 left that setting in place.
  EXPECT_EQ(Value(a.getOutboundResult(), RTP::DroppedPacketCount), 2);
  a.setOutboundLossFraction(150);  // off
  // Stopping inbound on the sender does not halt its outbound stream, since 10 more packets go
  // out.
  a.stopInbound();
  a.setOutboundPayloadBlock(Voice(10, 20));
  // A new block list adds to the sent count: 100 + 10 = 110. The dropped count stays 2, so 150
  // switched the loss off.
  ASSERT_TRUE(Await([&] { return Sent(a) == 110; }));
  EXPECT_EQ(Value(a.getOutboundResult(), RTP::DroppedPacketCount), 2);
}

TEST_F(RTPControllerTest, CaptureRingKeepsTheNewestAndShrinksToTheOldest) {
  RTPController& b = RTPController::Create(*mB);
  b.setLocalPort(5004);
  // With a ring of three, only 2, 3 and 4 of the packets 0 to 4 remain.
  b.setInboundPayloadBufferSize(3);
  b.startInbound();
  RTPController& a = sender(RTPController::Create(*mA), "198.18.0.2", 5004, 11);
  a.setOutboundPayloadBlock(Voice(5));
  // Five packets are sent, but the count reaches only 4, one below what arrives, as in the loss
  // test.
  ASSERT_TRUE(Await([&] { return Received(b, 11) == 4; }));
  auto sequences = [&](unsigned n) {
    std::vector<int> out;
    for (const auto& p : b.getLastPackets(n)) out.push_back(p.sequenceNumber);
    return out;
  };
  // unsigned(-1) asks for everything, and a smaller n keeps the newest.
  EXPECT_EQ(sequences(unsigned(-1)), (std::vector<int>{2, 3, 4}));
  EXPECT_EQ(sequences(2), (std::vector<int>{3, 4}));
  EXPECT_TRUE(sequences(0).empty());
  // Shrinking the ring keeps its oldest entries, 2 and 3, and drops 4.
  b.setInboundPayloadBufferSize(2);
  EXPECT_EQ(sequences(10), (std::vector<int>{2, 3}));
  // A size of 0 empties the ring.
  b.setInboundPayloadBufferSize(0);
  EXPECT_TRUE(sequences(10).empty());
}

TEST_F(RTPControllerTest, Refusals) {
  RTPController& a = RTPController::Create(*mA);
  // A fresh controller has remote port 0, and that is the first thing startOutbound refuses.
  EXPECT_EQ(ErrorOf([&] { a.startOutbound(); }), "Invalid remote port: 0");
  // A new block list is in place before the start refuses.
  EXPECT_EQ(ErrorOf([&] { a.setOutboundPayloadBlock(Voice(1)); }), "Invalid remote port: 0");
  a.setRemotePort(5004);
  EXPECT_EQ(ErrorOf([&] { a.startOutbound(); }), "Invalid remote ip: 0.0.0.0");
  // 65536 is reported as local port 0 and refused.
  a.setLocalPort(65536);
  EXPECT_EQ(ErrorOf([&] { a.startOutbound(); }), "Invalid local port: 0");
  auto empty = Voice(1);
  empty[0].payload.clear();
  EXPECT_EQ(ErrorOf([&] { a.setOutboundPayloadBlock(empty); }), "Payload should not empty.");
  auto zero = Voice(1);
  zero[0].packetSize = 0;
  EXPECT_EQ(ErrorOf([&] { a.setOutboundPayloadBlock(zero); }), "Packet size should not be zero.");
  // The buffer size must lie between 0 and 1000000, and 1000000 itself is accepted.
  EXPECT_EQ(ErrorOf([&] { a.setInboundPayloadBufferSize(1000001); }), "InvalidPayloadBufferSize");
  EXPECT_EQ(ErrorOf([&] { a.setInboundPayloadBufferSize(-1); }), "InvalidPayloadBufferSize");
  a.setInboundPayloadBufferSize(1000000);
  // Up to 15 contributing sources are accepted, and 16 throws InvalidConfig.
  EXPECT_THROW(a.setOutboundContributingSources(std::vector<long>(16, 1)), Communication::InvalidConfig);
  a.setOutboundContributingSources(std::vector<long>(15, 1));
  EXPECT_THROW(a.setRemoteAddress("198.18.0.300"), IPv4Address::ParseError);
  // Unknown protocols are none.
  a.setOutboundEncryptionProtocol(static_cast<RTP::EncryptionProtocol>(7));
  // With no secret set, choosing an authentication mode is refused.
  EXPECT_EQ(ErrorOf([&] { a.setOutboundAuthenticationProtocol(RTP::MMH_2); }),
            "Secret must be set before setting the authentication mode. (Values must be set in the following order: "
            "secret, authentication mode, encryption mode.)");
  // The refused calls leave no counts and no inbound sources behind.
  EXPECT_EQ(a.getOutboundResult().mValues, (std::vector<long>{0, 0, 0, 0, 0}));
  EXPECT_TRUE(a.getInboundResults().empty());
}

// A secret and MMH_4 are set but no pad, so the first packet fails encrypt_and_authenticate and
// sending stops.
TEST_F(RTPControllerTest, AuthenticationWithoutEncryptionStopsSending) {
  LogCapture log(Logging::WARNING);
  RTPController& a = sender(RTPController::Create(*mA), "198.18.0.2", 5004, 8);
  a.setOutboundSecret("a shared secret");
  a.setOutboundAuthenticationProtocol(RTP::MMH_4);
  a.setOutboundPayloadBlock(Voice(5));
  ASSERT_TRUE(Await([&] {
    return log.contains("RTPSession::sendNextImpl: encrypt_and_authenticate failed. Stopping transmission.");
  }));
  EXPECT_TRUE(log.contains("RTPSession::encrypt_and_authenticate: can't apply encryption or authentication because "
                           "the initialization vector is not configured."));
  // Running 50 ms longer shows that no more packets were sent after the failed one.
  RunFor(mServer, std::chrono::milliseconds(50));
  EXPECT_EQ(Sent(a), 1);
}

// Both ends use the same secret, pad, MMH_4 and AES.
TEST_F(RTPControllerTest, SecuredFlowIsCountedAndWrongTagsAreRefused) {
  LogCapture log(Logging::TRACE);
  const std::string secret = "0123456789abcdef";
  RTPController& b = RTPController::Create(*mB);
  b.setLocalPort(5004);
  b.setInboundSecret(secret);
  b.setInboundPad("pad");
  b.setInboundAuthenticationProtocol(RTP::MMH_4);
  b.setInboundEncryptionProtocol(RTP::AES);
  b.startInbound();
  RTPController& a = sender(RTPController::Create(*mA), "198.18.0.2", 5004, 9);
  a.setOutboundSecret(secret);
  a.setOutboundPad("pad");
  a.setOutboundAuthenticationProtocol(RTP::MMH_4);
  a.setOutboundEncryptionProtocol(RTP::AES);
  a.setOutboundPayloadBlock(Voice(20));
  // 20 sent gives a count of 19, again one below what was sent.
  ASSERT_TRUE(Await([&] { return Received(b, 9) == 19; }));
  const auto in = b.getInboundResults();
  // Octets count only the 160-octet voice payload.
  EXPECT_EQ(Value(in[0], RTP::OctetsReceived), 19 * 160);
  // Captured as received: still encrypted, the tag behind the payload.
  const auto captured = b.getLastPackets(1);
  ASSERT_EQ(captured.size(), 1u);
  // 164 is the 160-octet payload plus a 4-octet tag.
  EXPECT_EQ(captured[0].payload.size(), 164u);
  EXPECT_NE(captured[0].payload.substr(0, 160), std::string(160, 'v'));
  EXPECT_FALSE(log.containsSubstring("authentication for incoming RTP message failed"));

  // From here each tag is made wrong. B still captures the packets (30 in all), but its count
  // stays at 19 and it logs the failure.
  a.setOutboundForceWrongMac(1);
  a.stopInbound();
  a.setOutboundPayloadBlock(Voice(10));
  ASSERT_TRUE(Await([&] { return Sent(a) == 30; }));
  ASSERT_TRUE(Await([&] { return b.getLastPackets(100).size() == 30; }));
  EXPECT_EQ(Received(b, 9), 19);
  EXPECT_TRUE(log.contains("RTP: authentication for incoming RTP message failed."));
  // No logged line, even at TRACE, contains the secret.
  for (const std::string& line : log.texts()) EXPECT_EQ(line.find(secret), std::string::npos) << line;
}

TEST_F(RTPControllerTest, SecuredFlowWithCSRCsDecryptsAfterTheList) {
  const std::string secret = "another secret";
  RTPController& b = RTPController::Create(*mB);
  b.setLocalPort(5006);
  b.setInboundSecret(secret);
  b.setInboundAuthenticationProtocol(RTP::MMH_2);
  b.setInboundEncryptionProtocol(RTP::AES);
  b.startInbound();
  RTPController& a = sender(RTPController::Create(*mA), "198.18.0.2", 5006, 10);
  a.setOutboundSecret(secret);
  a.setOutboundAuthenticationProtocol(RTP::MMH_2);
  a.setOutboundEncryptionProtocol(RTP::AES);
  // Four CSRCs come before the payload, and the octet count below shows that decryption began
  // after them.
  a.setOutboundContributingSources({1, 2, 3, 4});
  // 170 exceeds the 160-octet payload by 10.
  a.setOutboundMinimumPacketSize(170);
  a.setOutboundPayloadBlock(Voice(10));
  ASSERT_TRUE(Await([&] { return Received(b, 10) == 9; }));
  // Padding of 10 octets came out of the decryption and was left out of the count.
  EXPECT_EQ(Value(b.getInboundResults()[0], RTP::OctetsReceived), 9 * 160);
}

}  // namespace
}  // namespace Testing
}  // namespace Calverin
