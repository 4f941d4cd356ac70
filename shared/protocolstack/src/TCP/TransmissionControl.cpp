#include "TCP/TransmissionControl.h"

#include <Calverin/Logging/LogHelper.h>
#include <Calverin/Stack/PacketBuffer.h>
#include <Calverin/Stack/TCPDecoder.h>
#include <Calverin/Stack/TCPSegmentFactory.h>
#include <Calverin/Stack/TCPSocketImpl.h>

#include <algorithm>
#include <cassert>

namespace Calverin {
namespace Stack {
namespace TCP {

TransmissionControl::TransmissionControl(TransmissionControlBlock& block, TCPSegmentFactory& factory,
                                         TCPSessionStats& stats)
    : mBlock(&block), mFactory(&factory), mStats(&stats), mCongestionControl(MakeCongestionAvoider(block)) {}

void TransmissionControl::checkRTO(TimePoint now) {
  TransmissionControlBlock& b = *mBlock;
  // No expiry while nothing is outstanding or the timer is off, nor again while the last
  // expiry's resend has not gone out yet.
  if (!b.hasUnackedSegments() || b.getLowestUnackedSegment().has(SentSegment::RetransmitOnTimeout) ||
      !b.mRetransmissionTimerRunning || now < b.mRtoDeadline)
    return;
  // Exponential back-off up to the maximum (RFC 6298 §5.5); the next deadline counts from this
  // one, not from now.
  b.mRto = std::min(2 * b.mRto, b.mConfig.mTCPOptions.mMaximumRetransmissionTimeout);
  b.mRtoDeadline += std::chrono::duration_cast<TimePoint::duration>(b.mRto);
  // The oldest segment's resends count toward the give-up threshold (R2 of RFC 1122 §4.2.3.5):
  // past it the session aborts the connection.
  if (b.getLowestUnackedSegment().mRetransmissions < b.mConfig.mTCPOptions.mMaximumRetransmissions) {
    // Every outstanding segment is due again and no longer timed (Karn, RFC 6298 §3); the send path
    // resends them as the collapsed congestion window admits (RFC 5681 §3.1: one segment, then
    // slow start).
    for (SentSegment& s : b.mUnackedSegments) {
      b.mUnackedSegments.markForResend(s, SentSegment::RetransmitOnTimeout);
      s.clear(SentSegment::TimeRtt);
    }
    mCongestionControl->handleTimeout(now);
  } else {
    b.mRetransmissionsExhausted = true;
  }
}

TCPOptionData TransmissionControl::getSynOptionData() const {
  const TCPOptions& o = mBlock->mConfig.mTCPOptions;
  TCPOptionData data;
  // MSS (RFC 9293 §3.7.1), window scale (RFC 7323 §2.2) and a NOP to the word boundary, then
  // SACK-permitted (RFC 2018 §2) padded likewise. The window scale is offered even when our own
  // scaling is off, with shift 0, so that the peer may still scale its window. There is no
  // timestamps option (RFC 7323 §3): RTT samples come from each segment's send time.
  data.append(2);
  data.append(4);
  data.append(static_cast<std::uint8_t>(mBlock->mAdvertisedMss >> 8));
  data.append(static_cast<std::uint8_t>(mBlock->mAdvertisedMss));
  data.append(3);
  data.append(3);
  data.append(o.mWindowScaleEnabled ? o.mWindowScale : 0);
  data.append(1);
  if (UsesSack(mBlock->getEffectiveAlgorithm())) {
    data.append(4);
    data.append(2);
    data.append(1);
    data.append(1);
  }
  return data;
}

void TransmissionControl::receiveSyn(Internal in, const TCPDecoder& syn) {
  TransmissionControlBlock& b = *mBlock;
  if (b.isSynReceived()) return;
  b.receiveSyn(in, syn);
  std::size_t length = 0;
  // SACK only where the peer's SYN permitted it (RFC 2018 §2); otherwise the SACK algorithms fall
  // back to NewReno, keeping the CUBIC choice.
  const bool sackPermitted = syn.findOption(4, length) != nullptr;
  const TCPCongestionAvoidanceAlgorithm chosen = b.getEffectiveAlgorithm();
  if (!sackPermitted && forgoSack() && GetSackFallbackLog().allow())
    FV_LOG(WARNING) << b.roleName() << " will use " << b.getEffectiveAlgorithm() << " instead of " << chosen
                    << " because incoming SYN does not have sack-permitted option set.";
  // Rebuilt now that the peer's MSS is known: the segment size and initial window come from it.
  mCongestionControl = MakeCongestionAvoider(b);
}

bool TransmissionControl::forgoSack() {
  using A = TCPCongestionAvoidanceAlgorithm;
  TransmissionControlBlock& b = *mBlock;
  const A effective = b.getEffectiveAlgorithm();
  if (effective != A::SACKWithCubic && effective != A::SACK) return false;
  b.mAlgorithmOverridden = true;
  b.mAlgorithmOverride = effective == A::SACKWithCubic ? A::NewRenoWithCubic : A::NewReno;
  return true;
}

LogLimiter& TransmissionControl::GetSackFallbackLog() {
  static LogLimiter limiter;
  return limiter;
}

TCPOptionData TransmissionControl::stealSendOptions(boost::optional<SeqNum> ack) const {
  TCPOptionData data;
  const TransmissionControlBlock& b = *mBlock;
  if (!ack || b.mReceiveOutOfOrder.empty() || !UsesSack(b.getEffectiveAlgorithm())) return data;
  TCPSackBlock blocks[4];
  int count = 0;
  // SACK blocks (RFC 2018 §3-4): adjacent held stretches make one block, at most four fit the
  // option space (§3). The highest stretch is reported first, not the most recently received one
  // as RFC 2018 §4 asks.
  for (auto it = b.mReceiveOutOfOrder.rbegin(); it != b.mReceiveOutOfOrder.rend(); ++it) {
    if (count > 0 && it->mEndSeq == SeqNum(blocks[count - 1].mLeft)) {
      blocks[count - 1].mLeft = it->mSeq;
      continue;
    }
    if (count == 4) break;
    blocks[count++] = TCPSackBlock{it->mSeq, it->mEndSeq};
  }
  data.append(5);
  data.append(static_cast<std::uint8_t>(2 + 8 * count));
  for (int i = 0; i < count; ++i) {
    data.append32(blocks[i].mLeft);
    data.append32(blocks[i].mRight);
  }
  while (data.size() % 4) data.append(1);
  return data;
}

void TransmissionControl::prependHeader(Packet& packet, SeqNum seq, SeqNum ack, const TCPOptionData& options,
                                        std::uint32_t payloadSum) {
  assert(options.size() % 4 == 0 && "options.size() % sizeof(uint32_t) == 0");
  mFactory->push(packet, seq, ack, mBlock->advertisedWindow(Internal()), TCPFlagACK, options, payloadSum);
}

SentSegment* TransmissionControl::stealSendData(Internal in, Packet& packet, std::uint32_t cwnd,
                                                std::uint64_t available, std::size_t optionSize, TimePoint now,
                                                std::uint32_t& payloadSum) {
  TransmissionControlBlock& b = *mBlock;
  const std::uint32_t mss = b.mSendMss;
  // Options count against the MSS (RFC 6691 §2).
  const std::uint64_t room = mss > optionSize ? mss - optionSize : 0;
  const std::uint64_t want = std::min<std::uint64_t>({room, available, cwnd});
  std::uint64_t length = 0;
  bool heldBack = false;
  // The usable window is SND.UNA + SND.WND - SND.NXT (RFC 1122 §4.2.3.4). While data is in
  // flight only a full-sized segment goes (Nagle, RFC 9293 §3.7.4, which also keeps the sender
  // from silly windows, §3.8.6.2.1); with nothing in flight any amount goes.
  if (b.hasUnackedSegments()) {
    const std::uint64_t inFlight = static_cast<std::uint32_t>(b.mTxNextSeq - b.sendUnacknowledged());
    if (b.mSendWindow < inFlight) {
      heldBack = true;
    } else {
      length = std::min<std::uint64_t>(want, b.mSendWindow - inFlight);
      if (optionSize + length < mss) heldBack = true;
    }
  } else {
    length = std::min<std::uint64_t>(want, b.mSendWindow);
  }
  if (heldBack) length = 0;
  // The persist timer expired behind a closed window: one byte probes it (RFC 9293 §3.8.6.1).
  if (length == 0) {
    if (!b.mWindowProbe || available == 0) return nullptr;
    b.mWindowProbe = false;
    length = 1;
  }
  PacketBuffer* buffer = packet.getPacketBuffer();
  buffer->resize(length);
  const std::size_t got =
      b.mDataSource->socket_read(in, packet.data(), length, now, payloadSum, buffer->mReuseMark);
  if (got == 0) {
    buffer->resize(0);
    return nullptr;
  }
  if (got < length) buffer->mPayloadBegin = buffer->mPayloadEnd - got;
  if (got < length) {
    // The bytes were written at the front of the room: move them to the end.
    std::copy_backward(packet.data() - (length - got), packet.data() - (length - got) + got, buffer->mPayloadEnd);
  }
  SentSegment segment;
  segment.mPacket = packet;
  segment.mSeq = b.mTxNextSeq;
  segment.mSize = static_cast<std::uint16_t>(got);
  segment.mFlags = SentSegment::TimeRtt;
  b.mTxNextSeq = b.mTxNextSeq + static_cast<std::uint32_t>(got);
  b.mTxHighestSeq = b.mTxNextSeq - 1;
  b.mUnackedSegments.append(std::move(segment));
  assert(b.mTxNextSeq == b.mUnackedSegments.back().expectedAck());
  // Sending data starts the timer unless it runs (RFC 6298 §5.1).
  if (!b.mRetransmissionTimerRunning) b.startRetransmissionTimer(now);
  return &b.mUnackedSegments.back();
}

bool TransmissionControl::sendOne(Internal in, std::uint32_t bufferSize, std::uint32_t cwnd, TimePoint now,
                                  bool inFastRecovery, Packet& out) {
  TransmissionControlBlock& b = *mBlock;
  const bool ackQueued = !b.mPendingAcks.empty();
  // A full congestion window holds back data; acknowledgements carry none and still go, or a
  // peer behind a closed window would never hear of the data it sent.
  const bool windowFull = std::uint64_t(b.bytesInFlight()) + b.mSendMss > cwnd;
  if (windowFull && !ackQueued) return false;
  std::uint64_t size = 0;
  TCPSocketImpl* source = b.mDataSource;
  if (source && !source->mEndOfData && !windowFull) {
    const std::uint64_t available =
        source->mRate != 0 ? source->sizeWithRateLimit(in, b.mSendMss) : source->do_size(in);
    size = std::min<std::uint64_t>(b.mSendMss, available);
  }
  if (size == 0 && !ackQueued) return false;
  Packet packet = size > 0 ? b.acquirePayloadPacket(bufferSize) : b.acquireAckPacket();
  PacketBuffer* buffer = packet.getPacketBuffer();
  buffer->mRetransmissionMark = false;
  buffer->mTimestamp = now;
  SeqNum seq = b.mTxNextSeq;
  const SeqNum ack = b.stealAck();
  const TCPOptionData options = stealSendOptions(ack);
  std::uint32_t payloadSum = 0;
  SentSegment* segment = nullptr;
  if (size > 0) {
    segment = stealSendData(in, packet, cwnd, size, options.size(), now, payloadSum);
    if (!segment && !ackQueued) return false;
    // Data sent during recovery is not timed: its acknowledgement waits behind the hole.
    if (segment && inFastRecovery) segment->clear(SentSegment::TimeRtt);
    if (segment && size == b.mSendMss) buffer->mReuseMark = true;
  }
  // Behind a closed window the peer accepts only its RCV.NXT, the oldest unacknowledged
  // byte: a bare acknowledgement numbered after probe bytes would be discarded unread.
  if (!segment && b.mSendWindow == 0 && b.hasUnackedSegments()) seq = b.sendUnacknowledged();
  prependHeader(packet, seq, ack, options, payloadSum);
  out = std::move(packet);
  return true;
}

}  // namespace TCP
}  // namespace Stack
}  // namespace Calverin
