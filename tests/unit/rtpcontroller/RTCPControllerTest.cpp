// RTCP between two emulated hosts and against a scripted peer: report timing and content,
// per-source results, protection, refusals.
#include "Applications/RTP/NetEncoded.h"
#include "Applications/RTP/RTCPSecurity.h"
#include "Applications/RTP/RTCPSenderReport.h"
#include "Applications/RTP/RTPPacket.h"

#include <Calverin/Communication/Exceptions.h>
#include <Calverin/Controllers/RunOnStack.h>
#include <Calverin/Stack/Packet.h>
#include <Calverin/Stack/UDPSocket.h>

#include <LogCapture.h>

#include "RTPPairFixture.h"
#include "StackControllers/UDPLayer.h"

#include <gtest/gtest.h>

#include <cstring>
#include <mutex>
#include <stdexcept>

namespace Calverin {
namespace Testing {
namespace {

namespace RTCP = Communication::RTCP;
using Stack::Internal;

class RTCPControllerTest : public RTPPairFixture {
 protected:
  // The fixture gives two emulated hosts, *mA and *mB, plus mServer.
  RTCPControllerTest() : RTPPairFixture("rtcpctl") {}

  // RTP both ways on 5004 (SSRCs 0xA and 0xB), RTCP on 5005 watching them, not started.
  void makeFlows() {
    mRtpA = &sender(RTPController::Create(*mA), "198.18.0.2", 5004, 0xA);
    mRtpB = &sender(RTPController::Create(*mB), "198.18.0.1", 5004, 0xB);
    for (RTPController* rtp : {mRtpA, mRtpB}) {
      rtp->setLocalPort(5004);
      rtp->setOutboundInterPacketGap(20);
    }
    mRtcpA = &RTCPController::Create(*mA);
    mRtcpB = &RTCPController::Create(*mB);
    // Each RTCP controller must watch its RTP session before any port is set. The Refusals test
    // shows setLocalPort failing without one.
    mRtcpA->watchRTPSession(*mRtpA);
    mRtcpB->watchRTPSession(*mRtpB);
    mRtcpA->setLocalSSRC(0xA);
    mRtcpB->setLocalSSRC(0xB);
    // Index 1 arrives at the peer as texts[0].
    mRtcpA->setSDESText(1, "a@flowvane");
    mRtcpA->setRemoteIP("198.18.0.2");
    mRtcpB->setRemoteIP("198.18.0.1");
    for (RTCPController* rtcp : {mRtcpA, mRtcpB}) {
      rtcp->setRemotePort(5005);
      rtcp->setLocalPort(5005);
    }
  }
  void start() {
    mRtpA->setOutboundPayloadBlock(Voice(1000));
    mRtpB->setOutboundPayloadBlock(Voice(1000));
    mRtcpA->startOutbound();
    mRtcpB->startOutbound();
  }
  // Linear search by SSRC. The pointer is valid only while the given vector lives, so callers use
  // it within the same expression or copy the result.
  static const RTCP::InboundResult* Find(const std::vector<RTCP::InboundResult>& results, long ssrc) {
    for (const auto& r : results)
      if (r.ssrc == ssrc) return &r;
    return nullptr;
  }

  RTPController* mRtpA = nullptr;
  RTPController* mRtpB = nullptr;
  RTCPController* mRtcpA = nullptr;
  RTCPController* mRtcpB = nullptr;
};

TEST_F(RTCPControllerTest, ReportsFlowBothWaysWithSourceDescriptions) {
  makeFlows();
  mRtcpA->setEnableRtcpXr(true);
  const auto started = std::chrono::steady_clock::now();
  start();
  ASSERT_TRUE(Await([&] { return Find(mRtcpB->getInboundResults(), 0xA) != nullptr; }, std::chrono::seconds(6)));
  // The first report leaves one whole interval after the start.
  EXPECT_GE(std::chrono::steady_clock::now() - started, std::chrono::milliseconds(2400));
  const auto results = mRtcpB->getInboundResults();
  ASSERT_EQ(results.size(), 1u);
  const RTCP::InboundResult& fromA = results[0];
  EXPECT_EQ(fromA.receivedCount, 1);
  EXPECT_EQ(fromA.texts[0], "a@flowvane");
  EXPECT_EQ(fromA.texts[1], "Flowvane");
  EXPECT_TRUE(fromA.texts[2].empty());  // EMAIL is not sent by default
  EXPECT_GT(fromA.senderPacketCountSum, 0);
  // The sender information counts 160 payload octets for every packet sent.
  EXPECT_EQ(fromA.senderOctetCountSum, fromA.senderPacketCountSum * 160);
  ASSERT_EQ(fromA.receiverDetails.size(), 1u);
  // A's report carries one block, and it is about B's SSRC.
  EXPECT_EQ(fromA.receiverDetails[0].ssrc, 0xB);
  EXPECT_EQ(mRtcpA->getOutboundResult().outboundCount, 1);
  // The second round: each side now reports on the other's sender report.
  ASSERT_TRUE(Await([&] { return Find(mRtcpB->getInboundResults(), 0xA)->receivedCount >= 2; },
                    std::chrono::seconds(6)));
  const auto later = *Find(mRtcpB->getInboundResults(), 0xA);
  // Once B has received A's sender report, its next report carries a nonzero LSR for A.
  EXPECT_NE(later.receiverDetails[0].lastSenderReport, 0);
  // Stopping the RTP session stops its RTCP session: no report after the current interval.
  mRtpA->stopInbound();
  const long sent = mRtcpA->getOutboundResult().outboundCount;
  // 4000 ms is long enough that another report would have left if RTCP were still running.
  RunFor(mServer, std::chrono::milliseconds(4000));
  EXPECT_EQ(mRtcpA->getOutboundResult().outboundCount, sent);
}

TEST_F(RTCPControllerTest, ProtectedReportsAndWrongTags) {
  LogCapture log(Logging::TRACE);
  makeFlows();
  const std::string secret = "rtcp secret";
  // Each side sets its keys in the order secret, authentication, encryption, which the key sets
  // require.
  mRtcpA->setOutboundSecret(secret);
  mRtcpA->setOutboundAuthenticationProtocol(RTCP::SHA1_96);
  mRtcpA->setOutboundEncryptionProtocol(RTCP::AES);
  mRtcpB->setInboundSecret(secret);
  mRtcpB->setInboundAuthenticationProtocol(RTCP::SHA1_96);
  mRtcpB->setInboundEncryptionProtocol(RTCP::AES);
  start();
  ASSERT_TRUE(Await([&] { return Find(mRtcpB->getInboundResults(), 0xA) != nullptr; }, std::chrono::seconds(6)));
  EXPECT_EQ(Find(mRtcpB->getInboundResults(), 0xA)->texts[0], "a@flowvane");
  // From here on, A's tags are wrong in their last octet, so B must reject each later report.
  mRtcpA->setWrongRtcpMacBytes(true);
  ASSERT_TRUE(Await([&] { return log.contains("RTCP: authentication for incoming message failed"); },
                    std::chrono::seconds(9)));
  // The rejected reports never reach the per-source results.
  EXPECT_EQ(Find(mRtcpB->getInboundResults(), 0xA)->receivedCount, 1);
  // TRACE capture covers every log level, and the secret must be in none of it.
  for (const std::string& line : log.texts()) EXPECT_EQ(line.find(secret), std::string::npos) << line;
}

TEST_F(RTCPControllerTest, DisabledReportsAreBuiltButNotSent) {
  makeFlows();
  mRtcpA->setDisableRtcpReports(true);
  mRtcpA->setPacketizationPeriod(1500);  // whole milliseconds: 1 ms while nothing is sent
  start();
  RunFor(mServer, std::chrono::milliseconds(300));
  // While reports are disabled, nothing leaves and B learns nothing of A.
  EXPECT_EQ(mRtcpA->getOutboundResult().outboundCount, 0);
  EXPECT_EQ(Find(mRtcpB->getInboundResults(), 0xA), nullptr);
  mRtcpA->setDisableRtcpReports(false);
  ASSERT_TRUE(Await([&] { return Find(mRtcpB->getInboundResults(), 0xA) != nullptr; }, std::chrono::seconds(2)));
  EXPECT_EQ(mRtcpA->getOutboundResult().outboundCount, 1);
}

TEST_F(RTCPControllerTest, Refusals) {
  RTCPController& rtcp = RTCPController::Create(*mA);
  // Without a watched RTP session, both port setting and start are refused.
  EXPECT_EQ(ErrorOf([&] { rtcp.setLocalPort(5005); }), "RTCPSession requires a RTP session to be set.");
  EXPECT_EQ(ErrorOf([&] { rtcp.startOutbound(); }), "RTCPSession requires a RTP session to be set.");
  RTPController& rtp = RTPController::Create(*mA);
  rtcp.watchRTPSession(rtp);
  // The remote port is checked before the remote IP.
  EXPECT_EQ(ErrorOf([&] { rtcp.startOutbound(); }), "Invalid remote port: 0");
  // The first SetLocalPort stored its port before it failed.
  rtcp.setRemotePort(5005);
  EXPECT_EQ(ErrorOf([&] { rtcp.startOutbound(); }), "Invalid remote ip: 0.0.0.0");
  // Protocol values outside the enum are refused with their number in the message.
  EXPECT_EQ(ErrorOf([&] { rtcp.setOutboundEncryptionProtocol(static_cast<RTCP::EncryptionProtocol>(2)); }),
            "Invlaid RTCP Encryption Protocol: 2");
  EXPECT_EQ(ErrorOf([&] { rtcp.setInboundAuthenticationProtocol(static_cast<RTCP::AuthenticationProtocol>(-1)); }),
            "Invlaid RTCP Authentication Protocol: -1");
  // With no secret or authentication mode set, the encryption protocol is refused in the key-set
  // order.
  EXPECT_EQ(ErrorOf([&] { rtcp.setOutboundEncryptionProtocol(RTCP::AES); }),
            "Authentication mode must be set before setting the encryption mode. (Values must be set in the following "
            "order: secret, authentication mode, encryption mode.)");
  EXPECT_EQ(ErrorOf([&] { rtcp.setTimestampUnit(0); }), "TimestampUnit is not yet implemented.");
  // 999 is refused while 1000 is accepted in a later test, so 1000 ms is the least period allowed.
  for (int gap : {0, -5, 999}) EXPECT_THROW(rtcp.setPacketizationPeriod(gap), Communication::InvalidConfig);
  EXPECT_THROW(rtcp.setSessionBandwidth(0), Communication::InvalidConfig);
  EXPECT_THROW(rtcp.setControlTrafficFrag(0), Communication::InvalidConfig);
  rtcp.setPacketizationPeriod(2500);
  EXPECT_EQ(rtcp.getOutboundResult().outboundCount, 0);
  EXPECT_TRUE(rtcp.getInboundResults().empty());
  EXPECT_EQ(rtcp.getInboundCaptureId(), 0);
  // Another port's RTP session cannot be watched; destroying the watched one leaves no link behind.
  RTPController& elsewhere = RTPController::Create(*mB);
  // An RTP session on another host cannot be watched.
  EXPECT_THROW(rtcp.watchRTPSession(elsewhere), std::runtime_error);
  rtp.destroy();
  // After the watched session is destroyed, RTCP acts as if none were set.
  EXPECT_EQ(ErrorOf([&] { rtcp.startInbound(); }), "RTCPSession requires a RTP session to be set.");
}

// A scripted peer on A: RTP sequence 0 ... 99 and sender reports as SSRC X to B, whose
// report back carries a block about X.
TEST_F(RTCPControllerTest, ReportBlocksAboutAScriptedPeer) {
  constexpr std::uint32_t X = 0x5EED;
  // B sends its RTP to A's port 6004, where the peer socket listens, and its RTCP goes to 6005.
  RTPController& rtpB = sender(RTPController::Create(*mB), "198.18.0.1", 6004, 0xB);
  rtpB.setLocalPort(5004);
  rtpB.setOutboundInterPacketGap(20);
  RTCPController& rtcpB = RTCPController::Create(*mB);
  rtcpB.watchRTPSession(rtpB);
  rtcpB.setRemoteIP("198.18.0.1");
  rtcpB.setRemotePort(6005);
  rtcpB.setLocalPort(5005);
  // Started before the peer's first packet: a remote end learnt from it would make a later
  // start only log.
  rtpB.setOutboundPayloadBlock(Voice(1000));
  rtcpB.startOutbound();

  Stack::ProtocolStack& stack = mA->getProtocolStack();
  Stack::UDPSocket rtpPeer(Stack::External(), stack), rtcpPeer(Stack::External(), stack);
  std::mutex mutex;
  std::vector<std::vector<std::uint8_t>> reports;
  // Binding runs on the stack's thread, and so do the callbacks, which is why reports are guarded
  // by the mutex.
  RunOnStack(stack, [&](Internal in) {
    EnsureUDPProtocol(in, stack);
    rtpPeer.bind(in, 6004, [](Internal, const Stack::UDPDecoder&, IPv4Address, IPv4Address) {});
    rtcpPeer.bind(in, 6005, [&](Internal, const Stack::UDPDecoder& d, IPv4Address, IPv4Address) {
      std::lock_guard<std::mutex> lock(mutex);
      reports.emplace_back(d.getPayloadData(), d.getPayloadData() + d.getPayloadLength());
    });
  });
  rtpPeer.resolve(Stack::External(), IPv4Address(198, 18, 0, 2));
  std::uint64_t lastNtp = 0;
  RunOnStack(stack, [&](Internal in) {
    // 100 packets, sequence 0 to 99, each with timestamp seq*160 and 10 payload octets.
    for (std::uint16_t seq = 0; seq < 100; ++seq) {
      Stack::Packet packet;
      packet.push_front(reinterpret_cast<const std::uint8_t*>("0123456789"), 10);
      Stack::MakeRTPPacket(packet, false, false, 0, seq, seq * 160u, X, {});
      rtpPeer.send(in, packet, IPv4Address(198, 18, 0, 2), 5004);
    }
    Stack::Packet sr;
    lastNtp = Stack::GetTimestamp_NTP();
    // The scripted report counts 100 packets and 1000 octets (100 × 10), with the last RTP
    // timestamp 99*160.
    Stack::MakeRTCPSenderReportPacket(sr, 0, X, lastNtp, 99 * 160, 100, 1000, {});
    rtcpPeer.send(in, sr, IPv4Address(198, 18, 0, 2), 5005);
  });
  // 99 of 100 packets are counted, because the first one only starts probation.
  ASSERT_TRUE(Await([&] { return Received(rtpB, X) == 99; }));
  ASSERT_TRUE(Await([&] { return Find(rtcpB.getInboundResults(), X) != nullptr; }));
  const auto srArrived = std::chrono::steady_clock::now();
  ASSERT_TRUE(Await(
      [&] {
        std::lock_guard<std::mutex> lock(mutex);
        return !reports.empty();
      },
      std::chrono::seconds(6)));
  const double elapsed = std::chrono::duration<double>(std::chrono::steady_clock::now() - srArrived).count();
  std::vector<std::uint8_t> report;
  {
    std::lock_guard<std::mutex> lock(mutex);
    report = reports.front();
  }
  // 28 octets of header and sender information, plus one 24-octet block.
  ASSERT_GE(report.size(), 52u);
  EXPECT_EQ(report[0], 0x81);  // one block
  EXPECT_EQ(report[1], 200);
  const std::uint8_t* block = report.data() + 28;
  EXPECT_EQ(Read32(block), X);
  // Nothing was lost: the fraction and the cumulative loss are both 0.
  EXPECT_EQ(Read32(block + 4), 0u);  // loss
  // The extended highest sequence is 99, with no cycles.
  EXPECT_EQ(Read32(block + 8), 99u);
  // LSR is the middle 32 bits of the NTP time in the scripted report.
  EXPECT_EQ(Read32(block + 16), static_cast<std::uint32_t>(lastNtp >> 16));
  // DLSR counts in units of 1/65536 s and is compared with the wall time since the report arrived.
  const double dlsr = Read32(block + 20) / 65536.0;
  EXPECT_NEAR(dlsr, elapsed, 0.3);
  RunOnStack(stack, [&](Internal in) {
    rtpPeer.close(in);
    rtcpPeer.close(in);
  });
}

// Authenticated reports without encryption: index, clear compound, 12-octet tag.
TEST_F(RTCPControllerTest, AuthenticatedReportsCarryTheirIndexAndTag) {
  RTPController& rtpB = sender(RTPController::Create(*mB), "198.18.0.1", 6004, 0xB);
  rtpB.setLocalPort(5004);
  RTCPController& rtcpB = RTCPController::Create(*mB);
  rtcpB.watchRTPSession(rtpB);
  rtcpB.setLocalSSRC(0xB);
  rtcpB.setRemoteIP("198.18.0.1");
  rtcpB.setRemotePort(6005);
  rtcpB.setLocalPort(5005);
  const std::string secret = "md5 secret";
  rtcpB.setOutboundSecret(secret);
  rtcpB.setOutboundAuthenticationProtocol(RTCP::MD5_96);
  // Encryption is never set, so reports are authenticated only.
  rtcpB.setPacketizationPeriod(1000);  // the first report after a millisecond

  Stack::ProtocolStack& stack = mA->getProtocolStack();
  Stack::UDPSocket rtpPeer(Stack::External(), stack), rtcpPeer(Stack::External(), stack);
  std::mutex mutex;
  std::vector<std::vector<std::uint8_t>> reports;
  RunOnStack(stack, [&](Internal in) {
    EnsureUDPProtocol(in, stack);
    rtpPeer.bind(in, 6004, [](Internal, const Stack::UDPDecoder&, IPv4Address, IPv4Address) {});
    rtcpPeer.bind(in, 6005, [&](Internal, const Stack::UDPDecoder& d, IPv4Address, IPv4Address) {
      std::lock_guard<std::mutex> lock(mutex);
      reports.emplace_back(d.getPayloadData(), d.getPayloadData() + d.getPayloadLength());
    });
  });
  rtpB.setOutboundPayloadBlock(Voice(1000));
  rtcpB.startOutbound();
  ASSERT_TRUE(Await(
      [&] {
        std::lock_guard<std::mutex> lock(mutex);
        return reports.size() >= 2;
      },
      std::chrono::seconds(6)));
  Stack::RTCPSecurityKeys keys;
  keys.setSecret(reinterpret_cast<const unsigned char*>(secret.data()), unsigned(secret.size()));
  keys.setAuthenticationMode(Stack::RTCPAuthenticationMode::HMAC_MD5_96);
  for (std::uint32_t index = 0; index < 2; ++index) {
    std::vector<std::uint8_t> report;
    {
      std::lock_guard<std::mutex> lock(mutex);
      report = reports[index];
    }
    ASSERT_GT(report.size(), 4u + 28 + 12);
    // Each report starts with a 32-bit index counting from 0.
    EXPECT_EQ(Read32(report.data()), index);
    EXPECT_EQ(report[4], 0x80);  // the clear SR, no block yet
    EXPECT_EQ(report[5], 200);
    Stack::Packet body;
    // The body is everything but the last 12 octets. Re-tagging it must reproduce the whole
    // report, so the tag covers the index as well as the compound.
    body.push_front(report.data(), report.size() - 12);
    Stack::AuthenticateRTCP(body, Stack::RTCPAuthenticationMode::HMAC_MD5_96, keys.mAuthenticationKey, false);
    EXPECT_EQ(0, std::memcmp(body.data(), report.data(), report.size()));
  }
  RunOnStack(stack, [&](Internal in) {
    rtpPeer.close(in);
    rtcpPeer.close(in);
  });
}

// Hand-made RTCP from a socket on A: receiver reports, BYE, source descriptions with two
// chunks, and descriptions that run past their packet.
TEST_F(RTCPControllerTest, ReceivedPacketsFillThePerSourceResults) {
  LogCapture log(Logging::WARNING);
  RTPController& rtpB = RTPController::Create(*mB);
  RTCPController& rtcpB = RTCPController::Create(*mB);
  rtcpB.watchRTPSession(rtpB);
  // Only the local port is set, since this test only receives.
  rtcpB.setLocalPort(5005);
  Stack::ProtocolStack& stack = mA->getProtocolStack();
  Stack::UDPSocket peer(Stack::External(), stack);
  RunOnStack(stack, [&](Internal in) { EnsureUDPProtocol(in, stack); });
  peer.resolve(Stack::External(), IPv4Address(198, 18, 0, 2));
  auto send = [&](const std::vector<std::uint8_t>& bytes) {
    RunOnStack(stack, [&](Internal in) {
      Stack::Packet packet;
      packet.push_front(bytes.data(), bytes.size());
      peer.send(in, packet, IPv4Address(198, 18, 0, 2), 5005);
    });
  };
  // RR from 1 with one block about 9 (jitter 5, LSR 6, DLSR 7).
  send({0x81, 201, 0, 7, 0, 0, 0, 1, 0, 0, 0, 9, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 5, 0, 0, 0, 6, 0, 0, 0, 7});
  // BYE naming 1, 2 and 3.
  send({0x83, 203, 0, 3, 0, 0, 0, 1, 0, 0, 0, 2, 0, 0, 0, 3});
  // SDES with two chunks: 2 gets CNAME "ab", 3 gets NAME "xyz" and NOTE "n".
  send({0x82, 202, 0, 7, 0, 0, 0, 2, 1, 2, 'a', 'b', 0, 0, 0, 0, 0, 0, 0, 3, 2, 3, 'x', 'y', 'z', 7, 1, 'n', 0, 0,
        0, 0});
  // An item whose text runs to the packet's last octet is not stored.
  send({0x81, 202, 0, 2, 0, 0, 0, 4, 1, 2, 'q', 'r'});
  // Sources 1, 2, 3 and 4 all get entries, including 4 from the truncated description.
  ASSERT_TRUE(Await([&] { return rtcpB.getInboundResults().size() == 4; }));
  const auto results = rtcpB.getInboundResults();
  // The results come back ordered here by SSRC.
  EXPECT_EQ(results[0].ssrc, 1);
  EXPECT_EQ(results[0].receivedCount, 2);  // the RR and the BYE
  ASSERT_EQ(results[0].receiverDetails.size(), 1u);
  EXPECT_EQ(results[0].receiverDetails[0].ssrc, 9);
  EXPECT_EQ(results[0].receiverDetails[0].jitter, 5);
  EXPECT_EQ(results[0].receiverDetails[0].lastSenderReport, 6);
  EXPECT_EQ(results[0].receiverDetails[0].delaySinceLastSenderReport, 7);
  EXPECT_EQ(results[1].receivedCount, 1);
  EXPECT_EQ(results[1].texts[0], "ab");
  EXPECT_EQ(results[2].texts[1], "xyz");
  EXPECT_EQ(results[2].texts[6], "n");
  EXPECT_EQ(results[3].ssrc, 4);
  EXPECT_TRUE(results[3].texts[0].empty());
  EXPECT_TRUE(log.contains("Applications/RTP/RTCPSession:742: Reached end of packet storage while parsing RTSP SDES "
                           "packet. chunk_index=0 num_chunks=1"));
  // A version-1 packet is refused whole.
  send({0x41, 203, 0, 1, 0, 0, 0, 5});
  ASSERT_TRUE(Await([&] { return log.contains("RTCP validation failed."); }));
  EXPECT_EQ(rtcpB.getInboundResults().size(), 4u);
  RunOnStack(stack, [&](Internal in) { peer.close(in); });
}

}  // namespace
}  // namespace Testing
}  // namespace Calverin
