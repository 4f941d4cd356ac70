/*
 * Drives the congestion controllers directly against an established session of the test bed.
 * Flight writes sent segments straight into the control block's unacknowledged queue and builds
 * encoded acknowledgements, which it hands to the controller's receive through a decoder. Every
 * check runs inside the bed's run, so it holds the Internal token. Tests that build several
 * flights remove the previous session from the bed's session map before the next one is made. The
 * expectations cover window growth, multiplicative decrease and the CUBIC K, duplicate counting,
 * recoveries, SND.UNA, the SACK scoreboard and timeouts.
 */
#include "TCP/CongestionControl.h"

#include "TCPTestBed.h"

#include <gtest/gtest.h>

#include <cmath>

using namespace Calverin;
using namespace Calverin::Stack;
using namespace Calverin::Stack::TCP;
using namespace Calverin::Testing;

namespace {

// Segment size used throughout. The controller's initial window of 14600 expected below is ten of
// these.
constexpr std::uint32_t kMss = 1460;
// Fixed time base for every timestamp. Recorded segments carry it, and acknowledgements arrive at
// an offset from it (10 ms by default), so round-trip samples are deterministic.
const std::chrono::system_clock::time_point kT0(std::chrono::seconds(1700000000));

// An established connection whose block the tests fill with segments of their own, and
// acknowledgements made for it.
class Flight {
 public:
  Flight(Internal in, TCPTestBed& bed, TCPCongestionAvoidanceAlgorithm algorithm) {
    TCPOptions options;
    options.mCongestionAvoidanceAlgorithm = algorithm;
    mSession = &bed.established(in, options);
    mBlock = &mSession->mControlBlock;
    // Both raw windows start equal, so by default a bare repeated ACK shows no window change and
    // counts as a duplicate. The duplicate test later sets them apart on purpose.
    mBlock->mRawSendWindow = mBlock->mPreviousRawSendWindow = 65535;
  }
  TransmissionControlBlock& block() { return *mBlock; }
  SeqNum next() const { return mBlock->mTxNextSeq; }

  // Appends segments without going through the transmit path. Each one has a zero payload stamped
  // kT0 and the TimeRtt flag, so its acknowledgement yields a sample. Example: from next N,
  // send(3) queues N, N+1460 and N+2920, leaves next at N+4380 and highest at N+4379.
  void send(std::size_t segments, std::uint16_t size = kMss) {
    for (std::size_t i = 0; i < segments; ++i) {
      SentSegment s;
      const Bytes payload(size, 0);
      s.mPacket = PacketOf(payload);
      s.mPacket.getPacketBuffer()->mTimestamp = kT0;
      s.mSeq = mBlock->mTxNextSeq;
      s.mSize = size;
      s.mFlags = SentSegment::TimeRtt;
      mBlock->mTxNextSeq = mBlock->mTxNextSeq + size;
      mBlock->mTxHighestSeq = mBlock->mTxNextSeq - 1;
      mBlock->mUnackedSegments.append(std::move(s));
    }
  }
  // Hands the controller an acknowledgement (with payload bytes when given).
  void ack(CongestionControl& cc, SeqNum number, std::size_t payload = 0, Bytes options = {},
           std::chrono::nanoseconds at = std::chrono::milliseconds(10)) {
    // The segment carries the peer's in-order sequence number and the given ACK number. With a
    // non-zero payload it also carries that many bytes of value 7, which makes it a data segment
    // and so never a duplicate.
    Segment s;
    s.sourcePort = TCPTestBed::kPeerPort;
    s.destinationPort = mSession->mTCPOptions.mLocalPort;
    s.seq = mBlock->mRxNextSeq;
    s.ack = number;
    s.flags = TCPFlagACK;
    s.options = std::move(options);
    s.payload.assign(payload, 7);
    // The encoding is kept in a member so the buffer the decoder is pointed at stays alive after
    // the call.
    mBytes = Encode(s, IPAddress(kPeerIP), IPAddress(kLocalIP));
    cc.receive(Internal(), TCPDecoder(mBytes.data(), mBytes.size(), kT0 + at));
  }

 private:
  TCP::TCPSessionImpl* mSession;
  TransmissionControlBlock* mBlock;
  Bytes mBytes;
};

// Builds a one-block SACK option (kind 5, length 10) with both edges in network byte order. For
// example, a left edge of 0x01020304 becomes the bytes 1, 2, 3, 4.
Bytes SackOption(std::uint32_t left, std::uint32_t right) {
  Bytes o = {5, 10};
  for (std::uint32_t v : {left, right})
    for (int shift = 24; shift >= 0; shift -= 8) o.push_back(static_cast<std::uint8_t>(v >> shift));
  return o;
}

}  // namespace

TEST(CongestionControlTest, WindowGrowth) {
  TCPTestBed bed;
  bed.run([&](Internal in) {
    Flight f(in, bed, TCPCongestionAvoidanceAlgorithm::NewReno);
    NewRenoWithCubic cc(f.block(), CongestionControl::EnableCubic::No);
    // The initial window is 10 MSS, and ssthresh starts far above it.
    EXPECT_EQ(cc.mCwnd, 14600u);
    EXPECT_EQ(cc.mSsthresh, 4194304u);
    EXPECT_EQ(cc.mState, CongestionControl::State::InitialSlowStart);

    struct Case {
      CongestionControl::State state;
      std::uint32_t ssthresh;
      std::uint32_t growth;
    };
    // Each round acknowledges three fresh segments, 4380 bytes. Slow start expects 2920, so growth
    // is capped at two MSS per ACK. Slow recovery expects one MSS. With ssthresh at 15000, growth
    // stops at ssthresh: 14600 + 400.
    for (const Case c : {Case{CongestionControl::State::InitialSlowStart, 4194304, 2920},
                         Case{CongestionControl::State::SlowRecovery, 4194304, 1460},
                         Case{CongestionControl::State::InitialSlowStart, 15000, 400}}) {
      cc.mState = c.state;
      cc.mCwnd = 14600;
      cc.mSsthresh = c.ssthresh;
      f.send(3);
      f.ack(cc, f.next());
      EXPECT_EQ(cc.mCwnd, 14600 + c.growth);
    }

    // Congestion avoidance by bytes acknowledged: one MSS per window's worth.
    cc.mState = CongestionControl::State::CongestionAvoidance;
    cc.mCwnd = 14600;
    cc.mSsthresh = 14600;
    cc.mBytesAcked = 0;
    // Each ACK adds 1460 to mBytesAcked. On the tenth, the count reaches the 14600 window, the
    // window grows by one MSS to 16060, and the counter restarts at zero.
    for (int i = 1; i <= 10; ++i) {
      f.send(1);
      f.ack(cc, f.next());
      EXPECT_EQ(cc.mCwnd, i < 10 ? 14600u : 16060u) << i;
    }
    EXPECT_EQ(cc.mBytesAcked, 0u);
  });
}

TEST(CongestionControlTest, MultiplicativeDecreaseAndCubicK) {
  TCPTestBed bed;
  bed.run([&](Internal in) {
    struct Case {
      CongestionControl::EnableCubic cubic;
      std::uint16_t segmentSize;
      std::size_t segments;
      std::uint32_t ssthresh;
      double wmax;
    };
    // A flight of 100 segments of 1000 bytes is 100000 bytes. With CUBIC ssthresh becomes 0.7 of
    // it (70000), without CUBIC half (50000). mWmax is the flight in whole MSS, 100000 / 1460 →
    // 68. With two segments (2000 bytes), ssthresh stays at its floor of 2920 (two MSS), and mWmax
    // is 1.
    for (const Case c : {Case{CongestionControl::EnableCubic::Yes, 1000, 100, 70000, 68},
                         Case{CongestionControl::EnableCubic::No, 1000, 100, 50000, 68},
                         Case{CongestionControl::EnableCubic::Yes, 1000, 2, 2920, 1},
                         Case{CongestionControl::EnableCubic::No, 1000, 2, 2920, 1}}) {
      Flight f(in, bed, TCPCongestionAvoidanceAlgorithm::NewRenoWithCubic);
      NewRenoWithCubic cc(f.block(), c.cubic);
      f.send(c.segments, c.segmentSize);
      cc.multiplicatively_decrease_ssthresh();
      EXPECT_EQ(cc.mSsthresh, c.ssthresh);
      EXPECT_EQ(cc.mWmax, c.wmax);
      // Empties the session map, so index 0 in the next round names that round's new flight.
      bed.mTCP->getSessionMap().removeSession(bed.mTCP->getSessionMap().getSessionsCopy()[0]->getSessionKey());
    }
    // K = cbrt(Wmax × (1 − 0.7) / 0.4); for a Wmax of 100 it is about 4.217.
    EXPECT_DOUBLE_EQ(std::cbrt(0.3 * 100 / 0.4), 4.217163326508746);
    // The end of a NewReno recovery with mWmax 100 starts the epoch with that K.
    Flight f(in, bed, TCPCongestionAvoidanceAlgorithm::NewRenoWithCubic);
    NewRenoWithCubic cc(f.block(), CongestionControl::EnableCubic::Yes);
    f.send(4);
    const SeqNum first = f.block().getLowestUnackedSegment().mSeq;
    // Three ACKs repeating the oldest number count as duplicates, because Flight left the windows
    // equal.
    for (int i = 0; i < 3; ++i) f.ack(cc, first);
    ASSERT_EQ(cc.mState, CongestionControl::State::FastRecovery);
    // Set just before the full acknowledgement, so the epoch that starts there computes K from
    // 100.
    cc.mWmax = 100;
    f.ack(cc, f.next());
    EXPECT_EQ(cc.mState, CongestionControl::State::Cubic);
    EXPECT_DOUBLE_EQ(cc.mK, 4.217163326508746);
  });
}

TEST(CongestionControlTest, DuplicateAcknowledgementsAndRecoveries) {
  TCPTestBed bed;
  bed.run([&](Internal in) {
    struct Case {
      TCPCongestionAvoidanceAlgorithm algorithm;
      CongestionControl::State after;
    };
    for (const Case c : {Case{TCPCongestionAvoidanceAlgorithm::None, CongestionControl::State::SlowRecovery},
                         Case{TCPCongestionAvoidanceAlgorithm::NewReno, CongestionControl::State::FastRecovery},
                         Case{TCPCongestionAvoidanceAlgorithm::SACK, CongestionControl::State::FastRecovery}}) {
      Flight f(in, bed, c.algorithm);
      // The factory picks the controller from the session's algorithm option, so each case
      // exercises a different class through the same calls.
      std::shared_ptr<CongestionControl> cc = MakeCongestionAvoider(f.block());
      f.send(10);
      const SeqNum oldest = f.block().getLowestUnackedSegment().mSeq;
      f.ack(*cc, oldest, 100);  // carries data: never a duplicate
      EXPECT_EQ(cc->mNumDupacks, 0u);
      // The raw window now differs from the previous one, so the next ACK counts as an update, not
      // as a duplicate.
      f.block().mRawSendWindow = 1000;  // a window update is no duplicate either
      f.ack(*cc, oldest);
      EXPECT_EQ(cc->mNumDupacks, 0u);
      // Aligning the previous window makes the following bare ACKs duplicates again.
      f.block().mPreviousRawSendWindow = 1000;
      f.ack(*cc, oldest);
      f.ack(*cc, oldest);
      EXPECT_EQ(cc->mNumDupacks, 2u);
      // The third duplicate enters the case's recovery and marks the oldest segment for
      // retransmission.
      f.ack(*cc, oldest);
      EXPECT_EQ(cc->mState, c.after);
      EXPECT_TRUE(f.block().getLowestUnackedSegment().has(SentSegment::Retransmit));
      // Ten segments are 14600 bytes. NewReno inflates to 7300 + 3 × 1460 = 11680, and each
      // further duplicate adds one MSS. Plain slow recovery drops to one MSS.
      const std::uint32_t flight = 10 * kMss;
      switch (c.algorithm) {
        case TCPCongestionAvoidanceAlgorithm::None:
          EXPECT_EQ(cc->mCwnd, kMss);
          break;
        case TCPCongestionAvoidanceAlgorithm::NewReno: {
          EXPECT_EQ(cc->mCwnd, flight / 2 + 3 * kMss);
          f.ack(*cc, oldest);
          EXPECT_EQ(cc->mCwnd, flight / 2 + 4 * kMss);
          // A partial acknowledgement of two segments takes 2920 off and marks the next one.
          const std::uint32_t before = cc->mCwnd;
          // Acknowledging two of the ten segments deflates the window by the 2920 acknowledged and
          // keeps fast recovery. The new oldest segment is marked for retransmission.
          f.ack(*cc, oldest + 2 * kMss);
          EXPECT_EQ(cc->mCwnd, before - 2 * kMss);
          EXPECT_TRUE(f.block().getLowestUnackedSegment().has(SentSegment::Retransmit));
          EXPECT_EQ(cc->mState, CongestionControl::State::FastRecovery);
          break;
        }
        default:
          // The SACK controller halves ssthresh to 7300 and sets a recovery point instead.
          EXPECT_EQ(cc->mSsthresh, flight / 2);
          EXPECT_TRUE(cc->mRecoveryPoint);
          break;
      }
      bed.mTCP->getSessionMap().removeSession(bed.mTCP->getSessionMap().getSessionsCopy()[0]->getSessionKey());
    }
  });
}

// SND.UNA: the oldest segment while data is outstanding, else SND.NXT, except that an
// unacknowledged SYN or FIN (never queued) is the oldest itself.
TEST(CongestionControlTest, SendUnacknowledgedFollowsWhatIsOutstanding) {
  TCPTestBed bed;
  bed.run([&](Internal in) {
    // A client session opened with a SYN: the SYN is not queued as a segment, yet its number is
    // the oldest unacknowledged one.
    TCP::TCPSessionImpl& opening = bed.client(in, TCPOptions());
    opening.open(in, [](Internal, std::future<TCPSession&>) {});
    TransmissionControlBlock& syn = opening.mControlBlock;
    ASSERT_EQ(syn.mConnectionState.load(), TCPConnectionState::SYN_SENT);
    EXPECT_EQ(syn.sendUnacknowledged(), syn.mTxInitialSeq);
    // The SYN takes one sequence number, so next is ISN + 1 while SND.UNA stays at the ISN.
    EXPECT_EQ(syn.mTxNextSeq, SeqNum(syn.mTxInitialSeq + 1));
    bed.mTCP->getSessionMap().removeSession(opening.getSessionKey());

    Flight f(in, bed, TCPCongestionAvoidanceAlgorithm::NewReno);
    TransmissionControlBlock& b = f.block();
    EXPECT_EQ(b.sendUnacknowledged(), f.next());
    f.send(3);
    const SeqNum first = b.getLowestUnackedSegment().mSeq;
    EXPECT_EQ(b.sendUnacknowledged(), first);
    // Acknowledging the first segment moves SND.UNA one MSS on. The full acknowledgement on the
    // next ACK brings it to SND.NXT.
    b.receiveAck(in, first + kMss, kT0 + std::chrono::milliseconds(10));
    EXPECT_EQ(b.sendUnacknowledged(), SeqNum(first + kMss));
    b.receiveAck(in, f.next(), kT0 + std::chrono::milliseconds(10));
    EXPECT_EQ(b.sendUnacknowledged(), f.next());
    // Our FIN goes out: its number is the oldest unacknowledged one until the peer takes it.
    b.mFinSent = true;
    b.mTxNextSeq = b.mTxNextSeq + 1;
    // While the FIN awaits its acknowledgement, SND.UNA is the FIN's own number, next − 1. In the
    // states reached once it is acknowledged, SND.UNA is next.
    for (const TCPConnectionState waiting :
         {TCPConnectionState::FIN_WAIT_1, TCPConnectionState::CLOSING, TCPConnectionState::LAST_ACK}) {
      b.mConnectionState = waiting;
      EXPECT_EQ(b.sendUnacknowledged(), SeqNum(f.next() - 1)) << waiting;
    }
    for (const TCPConnectionState done :
         {TCPConnectionState::FIN_WAIT_2, TCPConnectionState::TIME_WAIT, TCPConnectionState::CLOSED}) {
      b.mConnectionState = done;
      EXPECT_EQ(b.sendUnacknowledged(), f.next()) << done;
    }
  });
}

// The peer's FIN acknowledged the last data outside the congestion controller; the ACK of
// our own FIN then acknowledges new sequence space and so ends fast recovery instead of
// counting as a duplicate.
TEST(CongestionControlTest, AckOfOurFinEndsFastRecovery) {
  TCPTestBed bed;
  bed.run([&](Internal in) {
    Flight f(in, bed, TCPCongestionAvoidanceAlgorithm::NewReno);
    std::shared_ptr<CongestionControl> cc = MakeCongestionAvoider(f.block());
    f.send(10);
    const SeqNum oldest = f.block().getLowestUnackedSegment().mSeq;
    for (int i = 0; i < 3; ++i) f.ack(*cc, oldest);
    ASSERT_EQ(cc->mState, CongestionControl::State::FastRecovery);
    // Acknowledges all data through the block alone, bypassing the controller, so the queue
    // empties while the controller is still in fast recovery.
    f.block().receiveAck(in, f.next(), kT0);
    ASSERT_FALSE(f.block().hasUnackedSegments());
    f.block().mFinSent = true;
    // Our FIN occupies next, and the state waits for its ACK.
    f.block().mTxNextSeq = f.next() + 1;
    f.block().mConnectionState = TCPConnectionState::LAST_ACK;
    const std::uint32_t window = cc->mCwnd;
    // The ACK covers the FIN's number, which is new sequence space. The controller ends recovery
    // in congestion avoidance without growing the window.
    f.ack(*cc, f.next());
    EXPECT_EQ(cc->mState, CongestionControl::State::CongestionAvoidance);
    EXPECT_LE(cc->mCwnd, window);
  });
}

TEST(CongestionControlTest, SackScoreboardMarksLostSegmentsOnce) {
  TCPTestBed bed;
  bed.run([&](Internal in) {
    Flight f(in, bed, TCPCongestionAvoidanceAlgorithm::SACK);
    Sack cc(f.block(), CongestionControl::EnableCubic::No);
    f.send(6);
    const SeqNum oldest = f.block().getLowestUnackedSegment().mSeq;
    // Segments 2 to 4 arrived: SACKed; the first is lost below 3 MSS of SACKed data.
    const Bytes sack = SackOption(oldest + 2 * kMss, oldest + 5 * kMss);
    f.ack(cc, oldest, 0, sack);
    EXPECT_EQ(cc.mSackBlocks.size(), 1u);
    // Repeating the block keeps a single entry, whose value reaches 2 with this second ACK.
    f.ack(cc, oldest, 0, sack);
    EXPECT_EQ(cc.mSackBlocks.begin()->second, 2u);
    const auto& unacked = f.block().mUnackedSegments;
    for (std::size_t i = 2; i < 5; ++i) EXPECT_TRUE(unacked[i].has(SentSegment::Sacked)) << i;
    // The third duplicate starts fast recovery. Both segments below the SACKed data are marked for
    // retransmission, and index 1 is also marked lost. Index 5, above the SACKed range, is left
    // alone.
    f.ack(cc, oldest, 0, sack);
    ASSERT_EQ(cc.mState, CongestionControl::State::FastRecovery);
    EXPECT_TRUE(unacked[0].has(SentSegment::Retransmit));
    EXPECT_TRUE(unacked[1].has(SentSegment::Lost));
    EXPECT_TRUE(unacked[1].has(SentSegment::Retransmit));
    EXPECT_FALSE(unacked[5].has(SentSegment::Retransmit));
    // A block outside what was sent is not taken.
    f.ack(cc, oldest, 0, SackOption(oldest + 100 * kMss, oldest + 101 * kMss));
    EXPECT_EQ(cc.mSackBlocks.size(), 1u);
  });
}

TEST(CongestionControlTest, TimeoutStartsSlowRecovery) {
  TCPTestBed bed;
  bed.run([&](Internal in) {
    Flight f(in, bed, TCPCongestionAvoidanceAlgorithm::SACKWithCubic);
    Sack cc(f.block(), CongestionControl::EnableCubic::Yes);
    f.send(10);
    // A non-zero K makes it visible that the timeout resets the epoch.
    cc.mK = 3;
    cc.handleTimeout(kT0);
    EXPECT_EQ(cc.mCwnd, kMss);
    EXPECT_EQ(cc.mK, 0);
    EXPECT_EQ(cc.mState, CongestionControl::State::SlowRecovery);
    // With CUBIC, ssthresh is 0.7 of the 14600 in flight, 10220, and the window falls to one MSS.
    EXPECT_EQ(cc.mSsthresh, static_cast<std::uint32_t>(0.7 * 10 * kMss));
    // Duplicates up to the highest sent byte + 1 are not counted; the first beyond clears the point.
    const SeqNum oldest = f.block().getLowestUnackedSegment().mSeq;
    // These duplicates lie at or below the recovery point (highest sent + 1), so none is counted
    // and the point stays set.
    for (int i = 0; i < 3; ++i) f.ack(cc, oldest);
    EXPECT_EQ(cc.mNumDupacks, 0u);
    EXPECT_TRUE(cc.mRecoveryPoint);
  });
}
