#include "TCP/TCPSessionImpl.h"

#include <Calverin/Logging/LogHelper.h>
#include <Calverin/Stack/PacketBuffer.h>
#include <Calverin/Stack/ProtocolStack.h>
#include <Calverin/Stack/TCPDecoder.h>
#include <Calverin/Stack/TCPProtocol.h>
#include <Calverin/Stack/TCPSocketImpl.h>
#include <Calverin/Time/Nanoseconds.h>

#include <cstring>

namespace Calverin {
namespace Stack {
namespace TCP {

namespace {
constexpr std::size_t FirstRetransmissionWalk = 16;
constexpr int MaxSegmentsPerPass = 20;
}  // namespace

bool TCPSessionImpl::hasTokens(TimePoint now) { return mProtocol.hasTokens(*this, now); }

int TCPSessionImpl::sendNew(Internal in, std::uint16_t size, TimePoint now) { return sendPass(in, size, now, false); }

int TCPSessionImpl::sendAll(Internal in, std::uint16_t size, TimePoint now) { return sendPass(in, size, now, true); }

int TCPSessionImpl::sendPass(Internal in, std::uint16_t size, TimePoint now, bool all) {
  TransmissionControlBlock& b = mControlBlock;
  // An acknowledgement with nothing of ours in flight goes even when the stack's send budget has
  // no token left; everything else waits for one.
  if (!(!b.mPendingAcks.empty() && !b.hasUnackedSegments()) && !hasTokens(now)) return -1;
  if (!mPostEstablished) return 0;
  CongestionControl& cc = mTransmissionControl.congestion();
  const bool recovering = cc.mState == CongestionControl::State::FastRecovery;
  int count = 0;
  const std::uint32_t dupacks = cc.mNumDupacks;
  // Limited transmit (RFC 3042 §2): on the first and second duplicate acknowledgements new data
  // may exceed cwnd by a segment per duplicate.
  if (dupacks == 1 || dupacks == 2) {
    for (std::uint32_t i = 0; i < dupacks; ++i) {
      Packet packet;
      const std::uint64_t enlarged = std::uint64_t(cc.mCwnd) + std::uint64_t(dupacks) * b.mSendMss;
      if (!mTransmissionControl.sendOne(in, size, static_cast<std::uint32_t>(std::min<std::uint64_t>(enlarged, UINT32_MAX)),
                                        now, recovering, packet))
        break;
      queuePending(in, std::move(packet));
      ++count;
    }
  }
  // Retransmissions go before new data. A pass for a received segment looks at the first
  // FirstRetransmissionWalk segments only, and walks the whole queue only when that found
  // something to resend, keeping the cost per received segment low.
  if (all) {
    count += retransmissionLoop(in, cc.mCwnd, now, b.mUnackedSegments.size());
  } else {
    const int resent = retransmissionLoop(in, cc.mCwnd, now, FirstRetransmissionWalk);
    count += resent;
    if (resent > 0) count += retransmissionLoop(in, cc.mCwnd, now, b.mUnackedSegments.size());
  }
  do {
    Packet packet;
    if (!mTransmissionControl.sendOne(in, size, cc.mCwnd, now, recovering, packet)) break;
    queuePending(in, std::move(packet));
    ++count;
  } while (count <= MaxSegmentsPerPass - 1);
  if (mPendingPacketCount) flushPendingPackets(in, now);
  TCPSocketImpl* source = b.mDataSource;
  // The FIN goes once all data is acknowledged, not right behind the last segment.
  if (mPostEstablished && source && source->mEndOfData && !b.hasUnackedSegments() && !b.mFinSent &&
      getStatus() == Status::Initial)
    close(in);
  return count;
}

int TCPSessionImpl::retransmissionLoop(Internal in, std::uint32_t cwnd, TimePoint now, std::size_t limit) {
  TransmissionControlBlock& b = mControlBlock;
  // Without a resend mark in the queue the walk would find nothing.
  if (!b.mUnackedSegments.mayHoldResends()) return 0;
  const bool whole = limit >= b.mUnackedSegments.size();
  int count = 0;
  std::uint64_t bytes = 0;
  std::size_t walked = 0;
  bool marksLeft = false;
  for (SentSegment& s : b.mUnackedSegments) {
    if (walked++ >= limit) break;
    const bool fast = s.has(SentSegment::Retransmit);
    // After a time-out every segment is due; a pass resends no more of them than cwnd holds, so
    // the queue goes out again in slow start (RFC 5681 §3.1). Fast retransmissions go regardless.
    const bool onTimeout = s.has(SentSegment::RetransmitOnTimeout) && bytes < cwnd;
    if (s.has(SentSegment::Sacked) || (!fast && !onTimeout)) {
      marksLeft = marksLeft || (s.mFlags & SentSegment::ResendMarks);
      continue;
    }
    Packet packet = b.acquireAckPacket();
    std::uint8_t* payload = packet.prepend(s.size());
    std::memcpy(payload, s.data(), s.size());
    const std::uint32_t sum = TCPPayloadSum(payload, s.size());
    const SeqNum ack = b.stealAck();
    mTransmissionControl.prependHeader(packet, s.mSeq, ack, TCPOptionData(), sum);
    packet.getPacketBuffer()->mRetransmissionMark = true;
    packet.getPacketBuffer()->mTimestamp = now;
    if (s.has(SentSegment::RetransmitOnTimeout) && !fast) {
      incrementRxtExpired(in);
    } else if (s.has(SentSegment::RetransmitOnTimeout)) {
      incrementRxtExpired(in);
    } else {
      incrementRxtFast(in);
    }
    queuePending(in, std::move(packet));
    // Resent: its marks are spent and it is no longer timed (Karn, RFC 6298 §3).
    s.mFlags &= static_cast<std::uint8_t>(~SentSegment::AllFlags);
    s.mPacket.getPacketBuffer()->mTimestamp = now;
    if (s.mRetransmissions < 255) ++s.mRetransmissions;
    if (!b.mRetransmissionTimerRunning) b.startRetransmissionTimer(now);
    bytes += s.size();
    ++count;
  }
  if (whole) b.mUnackedSegments.setResendsLeft(marksLeft);
  if (count > 0)
    FV_LOG(TRACE) << mRole << " Retransmitted " << count << " segments (" << bytes << " bytes) out of "
                  << b.mUnackedSegments.size() << " unacked segments. State=" << getConnectionState();
  return count;
}

void TCPSessionImpl::queuePending(Internal in, Packet packet) {
  mPendingPackets[mPendingPacketCount++] = std::move(packet);
  if (mPendingPacketCount == BurstSize) flushPendingPackets(in, std::chrono::system_clock::now());
}

void TCPSessionImpl::flushPendingPackets(Internal in, TimePoint time) {
  const std::uint16_t n = mPendingPacketCount;
  mPendingPacketCount = 0;
  for (std::uint16_t i = 0; i < n; ++i) {
    PacketBuffer* buffer = mPendingPackets[i].getPacketBuffer();
    buffer->mTimestamp = time;
    buffer->mGroupIndex = i;
    buffer->mGroupSize = n;
  }
  for (std::uint16_t i = 0; i < n; ++i) {
    // The lower layers prepend into the buffer; the unacknowledged entry keeps its own reference.
    Packet packet = mPendingPackets[i];
    pushToCLP(in, packet);
  }
}

void TCPSessionImpl::pushToCLP(Internal in, Packet& packet) {
  PacketBuffer* buffer = packet.getPacketBuffer();
  if (buffer->mTimestamp.time_since_epoch().count() == 0) buffer->mTimestamp = std::chrono::system_clock::now();
  const TimePoint time(std::chrono::duration_cast<TimePoint::duration>(buffer->mTimestamp.time_since_epoch()));
  const TCPDecoder segment(packet.data(), packet.size(), time);
  snap_a_shot(in, time);
  const std::int64_t header = static_cast<std::int64_t>(segment.getHeaderLength());
  const std::int64_t payload = static_cast<std::int64_t>(segment.getPayloadLength());
  for (TCPSnapshot* s : {mCumulativeSnapshot, mIntervalSnapshot}) {
    ++s->segmentsSent;
    s->headerBytesSent += header;
    s->payloadBytesSent += payload;
    if (segment.isSyn() || segment.isFin() || s->firstSentTime == 0) updateFinSynSendStats(in, *s, segment);
    s->lastSentTime = NanosSinceEpoch(time);
  }
  mControlBlock.notifySegmentSent(in, static_cast<std::uint32_t>(packet.size()), buffer->mRetransmissionMark, time);
  push(in, packet);
}

void TCPSessionImpl::enterSendTimeoutLoop(Internal in, long iteration) {
  if (getStatus() == Status::Closed || mReset || (mControlBlock.mFinSent && mControlBlock.mFinReceived)) return;
  const int result = onSendTimeout(in, std::chrono::system_clock::now());
  if (mReset) return;
  std::weak_ptr<Session> weak = shared_from_this();
  Function<void(Internal)> next([this, weak, iteration](Internal i) {
    if (weak.expired()) return;
    enterSendTimeoutLoop(i, iteration + 1);
  });
  TCPSocketImpl* source = mControlBlock.mDataSource;
  if (iteration <= 9 || result == MaxSegmentsPerPass) {
    dispatchImpl(next);
  } else if (result == -1 || (source && source->mRateLimited)) {
    scheduleImpl(next, std::chrono::steady_clock::now() + std::chrono::nanoseconds(1000));
  } else {
    scheduleImpl(next, std::chrono::steady_clock::now() + std::chrono::milliseconds(getNextTimeout(in)));
  }
}

int TCPSessionImpl::onSendTimeout(Internal in, TimePoint now) {
  if (mReset) return 0;
  mTransmissionControl.checkRTO(now);
  if (mControlBlock.mRetransmissionsExhausted) {
    FV_LOG(INFO) << mRole << " Sending ABORT because remote session is dead.";
    abort(in);
    return 0;
  }
  return sendAll(in, bufferSize(in), now);
}

long TCPSessionImpl::getNextTimeout(Internal) const {
  const unsigned senders = mProtocol.getSessionMap().getNumberOfActiveSenders();
  if (senders <= 99) return 1;
  if (senders < 100100) return senders / 100;
  return 1000;
}

void TCPSessionImpl::schedulePersistTimeout(std::chrono::nanoseconds duration) {
  FV_LOG(INFO) << "Schedule new persist timeout " << duration.count() << "ns";
  const unsigned generation = ++mPersistTimeoutVersionNumber;
  postAfter([this, generation, duration](Internal i) { onPersistTimeout(i, generation, duration); }, duration);
}

void TCPSessionImpl::onPersistTimeout(Internal, unsigned generation, std::chrono::nanoseconds duration) {
  if (generation != mPersistTimeoutVersionNumber) {
    FV_LOG(INFO) << "onPersistTimeout: version number mismatch: mPersistTimeoutVersionNumber="
                 << mPersistTimeoutVersionNumber << " version_number=" << generation;
    return;
  }
  // Still closed: arm a one-byte probe and back off, doubling up to MaximumPersistTimeout (RFC
  // 9293 §3.8.6.1, RFC 1122 §4.2.2.17).
  if (mControlBlock.mSendWindow == 0) {
    mControlBlock.mWindowProbe = true;
    schedulePersistTimeout(std::min<std::chrono::nanoseconds>(2 * duration, MaximumPersistTimeout));
    return;
  }
  mPersistRunning = false;
  FV_LOG(INFO) << "onPersistTimeout: remote window is bigger than zero. Don't send probe";
}

}  // namespace TCP
}  // namespace Stack
}  // namespace Calverin
