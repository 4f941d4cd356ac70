#include "TCP/CongestionControl.h"

#include "TCP/TransmissionControlBlock.h"

#include <Calverin/Logging/LogHelper.h>
#include <Calverin/Stack/TCPDecoder.h>
#include <Calverin/Time/Nanoseconds.h>

#include <cassert>
#include <cmath>
#include <stdexcept>
#include <string>

namespace Calverin {
namespace Stack {
namespace TCP {

namespace {
double Seconds(std::chrono::system_clock::time_point t) {
  return double(NanosSinceEpoch(t)) / 1e9;
}
double Seconds(std::chrono::nanoseconds d) { return double(d.count()) / 1e9; }
}  // namespace

CongestionControl::CongestionControl(TransmissionControlBlock& block, EnableCubic cubic)
    : mControlBlock(block),
      mEnableCubic(cubic),
      mMss(block.mSendMss),
      // Ten segments of initial window (RFC 6928, without its 14600-byte bound); ssthresh starts at
      // the configured value, "arbitrarily high" in RFC 5681 §3.1's words.
      mCwnd(10 * block.mSendMss),
      mSsthresh(block.mConfig.mTCPOptions.mSlowStartThreshold) {}

std::uint32_t CongestionControl::flight() const { return mControlBlock.bytesInFlight(); }

void CongestionControl::passOn(Internal in, const TCPDecoder& decoder) {
  if (decoder.isAck()) mControlBlock.receiveAck(in, decoder.getAcknowledgmentNumber(), decoder.getTime());
  if (decoder.hasData()) {
    mControlBlock.receiveBytes(in, decoder);
    mControlBlock.pushPendingAck(mControlBlock.mRxNextSeq);
  }
}

void CongestionControl::receive(Internal in, const TCPDecoder& decoder) {
  const SeqNum una = mControlBlock.sendUnacknowledged();
  const SeqNum nxt = mControlBlock.mTxNextSeq;
  // Each SACK block marks the scoreboard once (Update() of RFC 6675 §4); a repeat is only
  // counted. The memory clears when the cumulative acknowledgement advances or recovery ends.
  for (const TCPSackBlock& block : decoder.getSackBlocks()) {
    // Blocks outside what was sent and not acknowledged are not the peer's to report.
    if (!mControlBlock.hasUnackedSegments() || Before(block.mLeft, una) || After(block.mRight, nxt) ||
        !Before(block.mLeft, block.mRight))
      continue;
    const auto it = mSackBlocks.find(block);
    if (it != mSackBlocks.end()) {
      ++it->second;
      continue;
    }
    if (mSackBlocks.size() >= MaxSackBlocks) mSackBlocks.erase(mSackBlocks.begin());
    mSackBlocks.emplace(block, 1);
    update_sack_scoreboard(decoder, block);
  }
  if (mState == State::FastRecovery) {
    assert(mRecoveryPoint);
    receive_FastRecovery(in, decoder);
    return;
  }
  runStateHandler(in, decoder);
  passOn(in, decoder);
}

void CongestionControl::runStateHandler(Internal in, const TCPDecoder& decoder) {
  const SeqNum ack = decoder.getAcknowledgmentNumber();
  if (detect_loss(in, decoder)) {
    enterFastRecovery(in, ack, decoder);
    return;
  }
  growCWND(decoder);
  // The first slow start ends in linear growth (RFC 5681 §3.1) even with CUBIC, whose curve needs
  // a W_max that only a loss gives. After a loss's slow start (SlowRecovery) CUBIC resumes with
  // W_max = cwnd and K = 0 (RFC 8312 §4.8).
  if (mState == State::InitialSlowStart) {
    if (mCwnd >= mSsthresh) mState = State::CongestionAvoidance;
  } else if (mState == State::SlowRecovery) {
    if (mCwnd >= mSsthresh) {
      mState = cubic() ? State::Cubic : State::CongestionAvoidance;
      mWmax = double(mCwnd / mMss);
      mNumDupacks = 0;
      mEpochStart = Seconds(decoder.getTime());
    }
  }
}

void CongestionControl::update_sack_scoreboard(const TCPDecoder&, TCPSackBlock block) {
  // A segment counts as SACKed only when one block covers it whole.
  for (SentSegment& s : mControlBlock.mUnackedSegments) {
    if (After(s.mSeq, SeqNum(block.mRight))) break;
    if (AtOrBefore(SeqNum(block.mLeft), s.mSeq) && AtOrBefore(s.expectedAck(), SeqNum(block.mRight)))
      s.set(SentSegment::Sacked);
  }
}

bool CongestionControl::detect_loss(Internal, const TCPDecoder& decoder) {
  // Duplicate acknowledgements (RFC 5681 §2): no data, data outstanding, SEG.ACK = SND.UNA and
  // the window unchanged (updateDupacks); the third one signals a loss (§3.2).
  if (decoder.hasData()) return false;
  const SeqNum ack = decoder.getAcknowledgmentNumber();
  // Acknowledgements covering no more than the recovery point belong to the loss already
  // handled and start no second fast retransmit (RFC 6582 §3.2, its "recover"; §4 after a
  // time-out).
  if (mRecoveryPoint) {
    if (AtOrBefore(ack, SeqNum(*mRecoveryPoint + 1))) {
      FV_LOG(TRACE) << "Ignore duplicate ack from previous recovery session. mNumDupacks=" << mNumDupacks;
      return false;
    }
    FV_LOG(TRACE) << "Resetting recovery point.";
    mRecoveryPoint.reset();
  }
  updateDupacks(ack);
  return mNumDupacks > 2;
}

void CongestionControl::updateDupacks(SeqNum ack) {
  if (mNumDupacks > 3) FV_LOG(WARNING) << "updateDupacks: mNumDupacks(" << mNumDupacks << ") > " << 3;
  // A window update is no duplicate (RFC 5681 §2, condition e): it neither counts nor resets the count.
  if (mControlBlock.mRawSendWindow != mControlBlock.mPreviousRawSendWindow) return;
  if (!mControlBlock.hasUnackedSegments()) {
    mNumDupacks = 0;
    return;
  }
  const SeqNum oldest = mControlBlock.sendUnacknowledged();
  if (After(ack, oldest)) {
    mNumDupacks = 0;
    mSackBlocks.clear();
  } else if (ack == oldest) {
    ++mNumDupacks;
  } else if (mRecoveryPoint) {
    FV_LOG(INFO) << std::string(48, '=') << mControlBlock.roleName()
                 << " Ignore out-of-order ACK from previous recovery: " << " received_ack=" << ack
                 << " expected_ack=" << oldest << " mRecoveryPoint=" << *mRecoveryPoint;
  } else {
    FV_LOG(INFO) << std::string(48, '=') << mControlBlock.roleName()
                 << " Ignore ACK which is outside of the window: " << " received_ack=" << ack
                 << " expected_ack=" << oldest;
  }
}

void CongestionControl::growCWND(const TCPDecoder& decoder) {
  if (!mControlBlock.hasUnackedSegments()) return;
  const std::int32_t acked = Diff(SeqNum(decoder.getAcknowledgmentNumber()), mControlBlock.sendUnacknowledged());
  if (acked <= 0) return;
  // Slow start by bytes acknowledged (RFC 3465 §2.2-2.3): at most two segments per
  // acknowledgement, one in the slow start that follows a loss, and never past ssthresh.
  if (mCwnd < mSsthresh) {
    const std::uint32_t limit = (mState == State::SlowRecovery ? 1 : 2) * mMss;
    const std::uint64_t grown = std::uint64_t(mCwnd) + std::min<std::uint32_t>(std::uint32_t(acked), limit);
    mCwnd = static_cast<std::uint32_t>(std::min<std::uint64_t>(grown, mSsthresh));
    return;
  }
  if (mState == State::Cubic) {
    growCubic(decoder);
    return;
  }
  // Congestion avoidance by byte counting (RFC 5681 §3.1, RFC 3465 §2.1): one segment more per
  // cwnd of bytes acknowledged.
  mBytesAcked += std::uint32_t(acked);
  if (mBytesAcked >= mCwnd) {
    mBytesAcked -= mCwnd;
    if (mCwnd <= UINT32_MAX - mMss) mCwnd += mMss;
    if (mBytesAcked >= mCwnd) mBytesAcked = 0;
  }
}

void CongestionControl::growCubic(const TCPDecoder& decoder) {
  const double now = Seconds(decoder.getTime());
  const double rtt = Seconds(mControlBlock.mRoundTripTime.mRoundTripTime);
  double target;
  // In segments, RFC 8312 §4.1: W_cubic(t) = C (t - K)^3 + W_max with C = 0.4, evaluated one RTT
  // ahead, and the TCP-friendly estimate W_est = beta W_max + 3 (1 - beta) / (1 + beta) t / RTT
  // with beta = 0.7 (§4.2); the larger wins. With K = 0 (after a time-out's slow start) the curve
  // runs from the epoch start without the look-ahead or W_est.
  if (mK != 0) {
    const double t = now + rtt - mEpochStart;
    const double wCubic = 0.4 * std::pow(t - mK, 3) + mWmax;
    const double wEst = 0.7 * mWmax + 0.5294117647058824 * t / rtt;
    target = std::max(wCubic, wEst);
  } else {
    const double t = now - mEpochStart;
    target = 0.4 * t * t * t + mWmax;
  }
  // cwnd takes the target at once instead of closing on it by (target - cwnd) / cwnd per
  // acknowledgement (RFC 8312 §4.3-4.4), and grows by at least a byte.
  const double segments = std::floor(std::max(target, 0.0));
  const double bytes = std::min(segments * double(mMss), double(UINT32_MAX));
  const std::uint64_t plusOne = std::min<std::uint64_t>(std::uint64_t(mCwnd) + 1, UINT32_MAX);
  mCwnd = static_cast<std::uint32_t>(std::max<std::uint64_t>(static_cast<std::uint64_t>(bytes), plusOne));
}

void CongestionControl::multiplicatively_decrease_ssthresh() {
  const std::uint32_t inFlight = flight();
  // ssthresh = max(beta x FlightSize, 2 segments): beta 0.5 for Reno (RFC 5681 §3.1, equation 4),
  // 0.7 for CUBIC (RFC 8312 §4.5). W_max is the flight in whole segments at the loss rather than
  // cwnd, and there is no fast convergence (§4.6).
  const double beta = cubic() ? 0.7 : 0.5;
  mWmax = double(inFlight / mMss);
  const double reduced = beta * double(inFlight);
  mSsthresh = double(2 * mMss) > reduced ? 2 * mMss : static_cast<std::uint32_t>(reduced);
}

void CongestionControl::enterFastRecovery(Internal in, SeqNum ack, const TCPDecoder& decoder) {
  mEpochStart = Seconds(decoder.getTime());
  // Segments sent before the loss give no RTT samples: their acknowledgements wait behind the hole.
  for (SentSegment& s : mControlBlock.mUnackedSegments) s.clear(SentSegment::TimeRtt);
  do_enterFastRecovery(in, ack, decoder);
}

// Tahoe: fast retransmit of the oldest segment, then slow start from one segment up to the
// lowered ssthresh; no fast recovery (cwnd does not inflate as in RFC 5681 §3.2).
void CongestionControl::do_enterFastRecovery(Internal, SeqNum, const TCPDecoder&) {
  if (!mControlBlock.hasUnackedSegments()) {
    FV_LOG(ERROR) << "CongestionControl::do_enterFastRecovery: no unacked segments.";
    return;
  }
  mControlBlock.mUnackedSegments.markForResend(mControlBlock.getLowestUnackedSegment(), SentSegment::Retransmit);
  mState = State::SlowRecovery;
  multiplicatively_decrease_ssthresh();
  mNumDupacks = 0;
  mCwnd = mMss;
  mRecoveryPoint = SeqNum(mControlBlock.getHighestUnackedSegment().expectedAck() - 1);
}

void CongestionControl::do_receive_FastRecovery(Internal, const TCPDecoder&) {
  assert(false && "TCP Tahoe does not have a fast recovery algorithm");
}

// Retransmission time-out (RFC 5681 §3.1): ssthresh from the flight, cwnd one segment, then slow
// start. The recovery point moves to the highest sequence sent, so that duplicates provoked by
// the resent data start no fast retransmit (RFC 6582 §4).
void CongestionControl::handleTimeout(TimePoint now) {
  multiplicatively_decrease_ssthresh();
  mK = 0;
  mCwnd = mMss;
  mRecoveryPoint = mControlBlock.mTxHighestSeq;
  mState = State::SlowRecovery;
  mNumDupacks = 0;
  mEpochStart = Seconds(now);
}

// NewReno (RFC 6582 §3.2): fast retransmit of the oldest segment, ssthresh lowered, cwnd =
// ssthresh + 3 segments for the three duplicates that left the network, and the recovery point
// at the highest sequence sent.
void NewRenoWithCubic::do_enterFastRecovery(Internal, SeqNum ack, const TCPDecoder&) {
  const SeqNum lowest = mControlBlock.sendUnacknowledged();
  if (ack != lowest)
    FV_LOG(WARNING) << "NewRenoWithCubic::enterFastRecovery: expected ack to be lowested-unacked-seqnum. Ack=" << ack
                    << " LowestUnackedSeqNum=" << lowest;
  assert(mControlBlock.hasUnackedSegments());
  mControlBlock.mUnackedSegments.markForResend(mControlBlock.getLowestUnackedSegment(), SentSegment::Retransmit);
  multiplicatively_decrease_ssthresh();
  mCwnd = mSsthresh + 3 * mMss;
  mRecoveryPoint = mControlBlock.mTxHighestSeq;
  mNumDupacks = 0;
  mPartialAckSeen = false;
  mState = State::FastRecovery;
}

void NewRenoWithCubic::do_receive_FastRecovery(Internal in, const TCPDecoder& decoder) {
  const SeqNum ack = decoder.getAcknowledgmentNumber();
  const std::int32_t newly = Diff(ack, mControlBlock.sendUnacknowledged());
  if (newly < 0) {
    passOn(in, decoder);
    return;
  }
  // Each further duplicate inflates cwnd by a segment (RFC 5681 §3.2, step 4).
  if (newly == 0) {
    if (mCwnd <= UINT32_MAX - mMss) mCwnd += mMss;
    passOn(in, decoder);
    return;
  }
  mNumDupacks = 0;
  // Partial acknowledgement, new data but not all of it (RFC 6582 §3.2): the next hole is resent
  // at once, cwnd deflates by the bytes newly acknowledged (where it holds that many) down to no
  // less than two segments, without RFC 6582's adding back of one segment; only the first
  // partial acknowledgement restarts the retransmission timer ("Impatient").
  if (mRecoveryPoint && AtOrBefore(ack, *mRecoveryPoint)) {
    passOn(in, decoder);
    if (mControlBlock.hasUnackedSegments()) mControlBlock.mUnackedSegments.markForResend(mControlBlock.getLowestUnackedSegment(), SentSegment::Retransmit);
    if (mCwnd >= std::uint32_t(newly)) mCwnd -= std::uint32_t(newly);
    if (mCwnd < 2 * mMss) mCwnd = 2 * mMss;
    if (!mPartialAckSeen) {
      mControlBlock.resetRetransmissionTimer(decoder.getTime());
      mPartialAckSeen = true;
    }
    return;
  }
  // Full acknowledgement ends recovery: cwnd = min(ssthresh, FlightSize + one segment) (RFC 6582
  // §3.2, its first option), FlightSize taken before this acknowledgement releases its segments.
  // The cubic epoch restarts with K = cbrt(W_max (1 - beta) / C) (RFC 8312 §4.1).
  mState = cubic() ? State::Cubic : State::CongestionAvoidance;
  mCwnd = static_cast<std::uint32_t>(std::min<std::uint64_t>(std::uint64_t(flight()) + mMss, mSsthresh));
  mK = std::cbrt(0.3 * mWmax / 0.4);
  mEpochStart = Seconds(decoder.getTime());
  passOn(in, decoder);
}

Sack::Sack(TransmissionControlBlock& block, EnableCubic cubic)
    : CongestionControl(block, cubic), mHighRxt(block.mTxInitialSeq) {}

// SACK loss recovery (RFC 6675 §5): RecoveryPoint = HighData, ssthresh lowered and cwnd =
// ssthresh, the first segment resent, then the scoreboard decides what else goes.
void Sack::do_enterFastRecovery(Internal in, SeqNum ack, const TCPDecoder& decoder) {
  const SeqNum lowest = mControlBlock.sendUnacknowledged();
  if (ack != lowest) FV_LOG(WARNING) << "Sack: DupAck3(" << ack << ") != LowestUnackedSeqNum(" << lowest << ")";
  assert(mControlBlock.hasUnackedSegments());
  multiplicatively_decrease_ssthresh();
  mNumDupacks = 0;
  mCwnd = mSsthresh;
  mRecoveryPoint = mControlBlock.mTxHighestSeq;
  mControlBlock.mUnackedSegments.markForResend(mControlBlock.getLowestUnackedSegment(), SentSegment::Retransmit);
  mState = State::FastRecovery;
  passOn(in, decoder);
  recovery(in, decoder);
}

void Sack::do_receive_FastRecovery(Internal in, const TCPDecoder& decoder) {
  const SeqNum ack = decoder.getAcknowledgmentNumber();
  const std::int32_t newly = std::max(Diff(ack, mControlBlock.sendUnacknowledged()), 0);
  passOn(in, decoder);
  if (mRecoveryPoint && AtOrBefore(ack, *mRecoveryPoint)) {
    // A partial acknowledgement: the segment now oldest, if never resent and not passed by HighRxt,
    // is resent at once, NewReno-style, without waiting for IsLost() to judge it.
    if (newly > 0) {
      if (!mControlBlock.hasUnackedSegments()) {
        FV_LOG(ERROR) << "Sack::do_receive_FastRecovery: mControlBlock->hasUnackedSegments() returns false! ack="
                      << ack << " mRecoveryPoint=" << *mRecoveryPoint << " numberOfAckedBytes=" << newly;
        return;
      }
      SentSegment& oldest = mControlBlock.getLowestUnackedSegment();
      if (After(oldest.mSeq, mHighRxt) && oldest.mRetransmissions == 0) {
        mControlBlock.mUnackedSegments.markForResend(oldest, SentSegment::Retransmit);
        mHighRxt = SeqNum(oldest.expectedAck() - 1);
      }
    }
    recovery(in, decoder);
    return;
  }
  // An acknowledgement past RecoveryPoint ends recovery (RFC 6675 §5, step A); cwnd is set as by
  // NewReno's full acknowledgement.
  mState = cubic() ? State::Cubic : State::CongestionAvoidance;
  mCwnd = static_cast<std::uint32_t>(std::min<std::uint64_t>(std::uint64_t(flight()) + mMss, mSsthresh));
  mSackBlocks.clear();
  mK = std::cbrt(0.3 * mWmax / 0.4);
  mNumDupacks = 0;
  mEpochStart = Seconds(decoder.getTime());
}

// SetPipe() of RFC 6675 §4, per segment, from the newest down: a segment with 2 segments' worth
// (DupThresh - 1 = 2) or more SACKed above it is lost (IsLost(); RFC 6675 asks for more than that,
// and its count of discontiguous blocks is not used). pipe counts each segment neither SACKed
// nor lost, and once more each one resent at or below HighRxt.
std::uint32_t Sack::get_pipe(UnackedSegments& unacked) {
  std::uint32_t sacked = 0;
  std::uint32_t pipe = 0;
  for (auto it = unacked.rbegin(); it != unacked.rend(); ++it) {
    SentSegment& s = *it;
    if (s.has(SentSegment::Sacked)) {
      sacked += s.size();
      continue;
    }
    if (sacked >= 2 * mMss) {
      s.set(SentSegment::Lost);
    } else if (!s.has(SentSegment::Lost)) {
      pipe += s.size();
    }
    if (AtOrBefore(SeqNum(s.expectedAck() - 1), mHighRxt)) pipe += s.size();
  }
  return pipe;
}

// RFC 6675 §5, step C with NextSeg() rule 1: lost segments, neither SACKed nor resent yet, are
// marked for resending, oldest first, while pipe leaves a segment's room under cwnd (ssthresh
// throughout recovery).
void Sack::recovery(Internal, const TCPDecoder&) {
  std::uint32_t pipe = get_pipe(mControlBlock.mUnackedSegments);
  auto& unacked = mControlBlock.mUnackedSegments;
  auto next = unacked.begin();
  while (std::uint64_t(pipe) + mMss <= mSsthresh) {
    while (next != unacked.end() &&
           !(next->has(SentSegment::Lost) && !next->has(SentSegment::Sacked) &&
             !next->has(SentSegment::Retransmit) && next->mRetransmissions == 0))
      ++next;
    if (next == unacked.end()) break;
    mControlBlock.mUnackedSegments.markForResend(*next, SentSegment::Retransmit);
    mHighRxt = SeqNum(next->expectedAck() - 1);
    pipe += next->size();
    ++next;
  }
  // Room pipe still leaves under ssthresh goes to new data (NextSeg() rule 2): the send path
  // measures its flight from SND.UNA, not as pipe, so cwnd rises above ssthresh by that room.
  mCwnd = mSsthresh > std::uint64_t(pipe) + mMss ? 2 * mSsthresh - pipe : mSsthresh;
}

std::shared_ptr<CongestionControl> MakeCongestionAvoider(TransmissionControlBlock& block) {
  using A = TCPCongestionAvoidanceAlgorithm;
  using E = CongestionControl::EnableCubic;
  switch (block.getEffectiveAlgorithm()) {
    case A::None:
      return std::make_shared<CongestionControl>(block, E::No);
    case A::NewReno:
      return std::make_shared<NewRenoWithCubic>(block, E::No);
    case A::NewRenoWithCubic:
      return std::make_shared<NewRenoWithCubic>(block, E::Yes);
    case A::SACK:
      return std::make_shared<Sack>(block, E::No);
    case A::SACKWithCubic:
      return std::make_shared<Sack>(block, E::Yes);
  }
  throw std::runtime_error("Invalid Congestion Avoider type");
}

}  // namespace TCP
}  // namespace Stack
}  // namespace Calverin
