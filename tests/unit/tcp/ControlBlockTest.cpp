/*
 * Exercises the TransmissionControlBlock of an established bed session directly, with no
 * controller in between. Record queues timed segments as if sent. Data encodes a peer segment
 * whose payload bytes are the low bytes of their own sequence numbers, so a delivered byte's value
 * shows where it came from. The checks cover the pending ACK queue, the retransmission timer
 * (fired through the session's TransmissionControl), the acknowledgement-driven RTT estimate,
 * reassembly into a TestSocket, bytes held until a data source joins, and the peer's SYN options.
 */
#include "TCPTestBed.h"

#include <gtest/gtest.h>

using namespace Calverin;
using namespace Calverin::Stack;
using namespace Calverin::Stack::TCP;
using namespace Calverin::Testing;

namespace {
const std::chrono::system_clock::time_point kT0(std::chrono::seconds(1700000000));

// Appends n segments of size zero bytes, each stamped at and flagged TimeRtt so its
// acknowledgement gives a round-trip sample. mTxNextSeq advances by size each time, and
// mTxHighestSeq stays one below it.
void Record(TransmissionControlBlock& b, std::size_t n, std::uint16_t size, std::chrono::system_clock::time_point at) {
  for (std::size_t i = 0; i < n; ++i) {
    SentSegment s;
    s.mPacket = PacketOf(Bytes(size, 0));
    s.mPacket.getPacketBuffer()->mTimestamp = at;
    s.mSeq = b.mTxNextSeq;
    s.mSize = size;
    s.mFlags = SentSegment::TimeRtt;
    b.mTxNextSeq = b.mTxNextSeq + size;
    b.mTxHighestSeq = b.mTxNextSeq - 1;
    b.mUnackedSegments.append(std::move(s));
  }
}

// A data segment from the peer, decoded.
struct Data {
  // Declared before decoder, so it is built first and the decoder is given its finished buffer.
  Bytes bytes;
  TCPDecoder decoder;
  Data(std::uint32_t seq, std::size_t n, std::uint8_t flags = TCPFlagACK)
      : bytes(Encode(Make(seq, n, flags), IPAddress(kPeerIP), IPAddress(kLocalIP))),
        decoder(bytes.data(), bytes.size(), kT0) {}
  // Payload byte i is (seq + i) mod 256; for example, seq 1000 starts with 232.
  static Segment Make(std::uint32_t seq, std::size_t n, std::uint8_t flags) {
    Segment s;
    s.seq = seq;
    s.flags = flags;
    for (std::size_t i = 0; i < n; ++i) s.payload.push_back(static_cast<std::uint8_t>(seq + i));
    return s;
  }
};
}  // namespace

TEST(ControlBlockTest, AcknowledgementQueue) {
  TCPTestBed bed;
  bed.run([&](Internal in) {
    TransmissionControlBlock& b = bed.established(in, TCPOptions()).mControlBlock;
    // Clears acknowledgements left over from establishment.
    b.mPendingAcks.clear();
    // With a repeated number, one steal yields one entry, oldest first.
    for (std::uint32_t a : {10u, 20u, 20u}) b.pushPendingAck(a);
    EXPECT_EQ(std::uint32_t(b.stealAck()), 10u);
    EXPECT_EQ(std::uint32_t(b.stealAck()), 20u);
    EXPECT_EQ(std::uint32_t(b.stealAck()), 20u);
    // An empty queue answers with RCV.NXT.
    EXPECT_EQ(b.stealAck(), b.mRxNextSeq);
    // Three distinct increasing numbers are answered by a single steal of the newest, which
    // empties the queue.
    for (std::uint32_t a : {10u, 20u, 30u}) b.pushPendingAck(a);
    EXPECT_EQ(std::uint32_t(b.stealAck()), 30u);
    EXPECT_TRUE(b.mPendingAcks.empty());
    // The queue holds at most 64. The 65th push drops the oldest entry (0), leaving 1 in front.
    for (std::uint32_t a = 0; a < 65; ++a) b.pushPendingAck(a);
    EXPECT_EQ(b.mPendingAcks.size(), 64u);
    EXPECT_EQ(std::uint32_t(b.mPendingAcks.front()), 1u);
  });
}

TEST(ControlBlockTest, RetransmissionTimer) {
  TCPTestBed bed;
  bed.run([&](Internal in) {
    TCPOptions options;
    options.mMaximumRetransmissions = 2;
    TCP::TCPSessionImpl& s = bed.established(in, options);
    TransmissionControlBlock& b = s.mControlBlock;
    // A 1.5 s estimate gives an RTO of 3 s.
    b.mRoundTripTime.mRoundTripTime = std::chrono::milliseconds(1500);
    Record(b, 3, 1000, kT0);
    b.startRetransmissionTimer(kT0);
    EXPECT_EQ(b.mRto, std::chrono::seconds(3));
    TransmissionControl& tc = s.mTransmissionControl;
    // Before the deadline, nothing is marked.
    tc.checkRTO(kT0 + std::chrono::seconds(2));
    EXPECT_FALSE(b.getLowestUnackedSegment().has(SentSegment::RetransmitOnTimeout));
    // At the deadline the RTO doubles to 6 s and the deadline moves to 3 + 6 = 9 s. Every segment
    // is marked, and its TimeRtt flag is cleared, so no sample comes from a retransmitted segment.
    tc.checkRTO(kT0 + std::chrono::seconds(3));
    EXPECT_EQ(b.mRto, std::chrono::seconds(6));
    EXPECT_EQ(b.mRtoDeadline, kT0 + std::chrono::seconds(9));
    for (const SentSegment& seg : b.mUnackedSegments) {
      EXPECT_TRUE(seg.has(SentSegment::RetransmitOnTimeout));
      EXPECT_FALSE(seg.has(SentSegment::TimeRtt));
    }
    // Marked already: no second back-off until the retransmission cleared the mark.
    tc.checkRTO(kT0 + std::chrono::seconds(20));
    EXPECT_EQ(b.mRto, std::chrono::seconds(6));
    // Each round plays a completed retransmission (mark cleared, count raised) and then fires at
    // the deadline. The RTO goes 6 → 12 → 24, and the count reaching the maximum of 2 sets the
    // exhausted flag.
    for (int round = 0; round < 2; ++round) {
      b.getLowestUnackedSegment().mFlags = 0;
      ++b.getLowestUnackedSegment().mRetransmissions;
      tc.checkRTO(b.mRtoDeadline);
    }
    EXPECT_EQ(b.mRto, std::chrono::seconds(24));
    EXPECT_TRUE(b.mRetransmissionsExhausted);

    // A partial acknowledgement restarts the timer at the undoubled value; the last stops it.
    b.mRetransmissionsExhausted = false;
    // The first 1000-byte segment is acknowledged at 30 s, so the timer restarts from 3 s, with
    // its deadline at 33 s.
    b.receiveAck(in, b.getLowestUnackedSegment().mSeq + 1000, kT0 + std::chrono::seconds(30));
    EXPECT_EQ(b.mRto, std::chrono::seconds(3));
    EXPECT_EQ(b.mRtoDeadline, kT0 + std::chrono::seconds(33));
    b.receiveAck(in, b.getLowestUnackedSegment().mSeq + 500, kT0 + std::chrono::seconds(31));
    EXPECT_EQ(b.mUnackedSegments.size(), 2u);  // inside a segment: ignored
    // Acknowledging all that is outstanding stops the timer.
    b.receiveAck(in, b.mTxNextSeq, kT0 + std::chrono::seconds(31));
    EXPECT_FALSE(b.mRetransmissionTimerRunning);
    EXPECT_FALSE(b.hasUnackedSegments());
    // Timed segments feed the estimate: (15 x 1.5 s + 100 ms) / 16.
    Record(b, 1, 1000, kT0);
    // The new sample is weighted 1/16: (22.5 s + 0.1 s) / 16 = 1.4125 s.
    b.receiveAck(in, b.mTxNextSeq, kT0 + std::chrono::milliseconds(100));
    EXPECT_EQ(b.mRoundTripTime.mRoundTripTime, std::chrono::nanoseconds((15 * 1500000000LL + 100000000) / 16));
  });
}

TEST(ControlBlockTest, ReceivedBytesInOrderAndBeyond) {
  TCPTestBed bed;
  bed.run([&](Internal in) {
    // A peer ISN of 999 puts RCV.NXT at 1000.
    TCP::TCPSessionImpl& s = bed.established(in, TCPOptions(), 999);
    TransmissionControlBlock& b = s.mControlBlock;
    TestSocket sink;
    b.setDataSource(in, &sink);
    ASSERT_EQ(std::uint32_t(b.mRxNextSeq), 1000u);
    // 2000 and 4000 arrive early and are held. When 1000 arrives, 1000–1999 and the held 2000–2999
    // are delivered, and 4000 waits behind the gap at 3000.
    b.receiveBytes(in, Data(2000, 1000).decoder);
    b.receiveBytes(in, Data(4000, 1000).decoder);
    b.receiveBytes(in, Data(1000, 1000).decoder);
    EXPECT_EQ(sink.mReceived.size(), 2000u);
    EXPECT_EQ(std::uint32_t(b.mRxNextSeq), 3000u);
    ASSERT_EQ(b.mReceiveOutOfOrder.size(), 1u);
    EXPECT_EQ(std::uint32_t(b.mReceiveOutOfOrder.front().mSeq), 4000u);
    b.receiveBytes(in, Data(2500, 1000).decoder);  // before RCV.NXT: dropped whole
    EXPECT_EQ(sink.mReceived.size(), 2000u);
    for (std::size_t i = 0; i < sink.mReceived.size(); ++i)
      ASSERT_EQ(sink.mReceived[i], static_cast<std::uint8_t>(1000 + i));
    // Beyond the receive window nothing is held.
    b.receiveBytes(in, Data(3000 + s.mTCPOptions.mReceiveWindow, 100).decoder);
    EXPECT_EQ(b.mReceiveOutOfOrder.size(), 1u);
    // A repeated FIN queues an acknowledgement again without counting a second number.
    b.receiveFin(in);
    b.receiveFin(in);
    EXPECT_EQ(std::uint32_t(b.mRxNextSeq), 3001u);
    EXPECT_EQ(std::uint32_t(b.mPendingAcks.back()), 3001u);
    // Removes the block's pointer to sink, which ends with this lambda.
    b.setDataSource(in, nullptr);
  });
}

// An application end that joins after the first bytes came (a server's socket attached once the
// connection is there) gets those bytes first, then the later ones: the stream whole, in order.
TEST(ControlBlockTest, BytesBeforeTheDataSourceJoinedReachItFirst) {
  TCPTestBed bed;
  bed.run([&](Internal in) {
    TransmissionControlBlock& b = bed.established(in, TCPOptions(), 999).mControlBlock;
    // With no data source attached, in-order bytes are held in mHeldData.
    b.setDataSource(in, nullptr);
    b.receiveBytes(in, Data(1000, 1000).decoder);
    b.receiveBytes(in, Data(2000, 460).decoder);
    TestSocket sink;
    // Attaching delivers the 1460 held bytes at once and empties the hold. Later bytes then follow
    // them directly.
    b.setDataSource(in, &sink);
    EXPECT_TRUE(b.mHeldData.empty());
    EXPECT_EQ(sink.mReceived.size(), 1460u);
    b.receiveBytes(in, Data(2460, 540).decoder);
    ASSERT_EQ(sink.mReceived.size(), 2000u);
    for (std::size_t i = 0; i < sink.mReceived.size(); ++i)
      ASSERT_EQ(sink.mReceived[i], static_cast<std::uint8_t>(1000 + i)) << i;
    b.setDataSource(in, nullptr);
  });
}

TEST(ControlBlockTest, PeerSynOptions) {
  struct Case {
    Bytes options;
    std::uint32_t sendMss;
    std::uint8_t shift;
  };
  // Each option list is read from the peer's SYN. Kind 2 is the MSS, which can only lower ours and
  // has a floor of 48. Kind 3 is the window scale, which is capped at 14. In the last case an MSS
  // option of length 3 is skipped whole, and the scale of 20 that follows is read as 14.
  const Case cases[] = {
      {{2, 4, 0x05, 0xb4, 3, 3, 7}, 1460, 7},
      {{2, 4, 0x10, 0x00}, 1460, 0},  // larger than ours: unchanged
      {{2, 4, 0x03, 0xe8}, 1000, 0},
      {{2, 4, 0x00, 0x00}, 48, 0},  // a zero MSS would divide by zero later
      {{2, 3, 0x01, 3, 3, 20}, 1460, 14},
  };
  for (const Case& c : cases) {
    // A fresh bed per case, so each SYN meets a new session.
    TCPTestBed bed;
    bed.run([&](Internal in) {
      TransmissionControlBlock& b = bed.established(in, TCPOptions(), 5000, c.options).mControlBlock;
      EXPECT_EQ(b.mSendMss, c.sendMss);
      EXPECT_EQ(b.mSendWindowShift, c.shift);
      EXPECT_EQ(b.mSendWindow, 65535u);  // a SYN's window is never scaled
    });
  }
}
