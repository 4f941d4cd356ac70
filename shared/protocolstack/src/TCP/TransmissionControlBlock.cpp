#include "TCP/TransmissionControlBlock.h"

#include <Calverin/Logging/LogHelper.h>
#include <Calverin/Stack/PacketBuffer.h>
#include <Calverin/Stack/Random.h>
#include <Calverin/Stack/TCPDecoder.h>
#include <Calverin/Stack/TCPSocketImpl.h>

#include <algorithm>
#include <cassert>

namespace Calverin {
namespace Stack {
namespace TCP {

namespace {
// Our MSS: what fits in the lower layers' room, or less where configured; 0 configures no
// limit of its own.
std::uint32_t OwnMss(std::uint32_t payloadRoom, std::uint16_t configured) {
  return std::min<std::uint32_t>(payloadRoom, configured == 0 ? 65535u : configured);
}
}  // namespace

State::State(TCPSession& session, std::uint32_t payloadRoom)
    : mSession(session),
      mConfig(session),
      mAdvertisedMss(OwnMss(payloadRoom, session.mTCPOptions.mMaximumSegmentSize)),
      mSendMss(mAdvertisedMss),
      mRoundTripTime(session.mTCPOptions.mMinimumRetransmissionTimeout,
                     session.mTCPOptions.mMaximumRetransmissionTimeout) {
  mListeners.max_load_factor(1.0);
  // A random ISS rather than RFC 6528's clock plus keyed hash (RFC 9293 §3.4.1): as hard to
  // guess, though not increasing across incarnations of a four-tuple.
  const SeqNum iss = GetRandomNumber(0u, 4294967295u);
  mTxNextSeq = mTxHighestSeq = mTxInitialSeq = iss;
}

TransmissionControlBlock::~TransmissionControlBlock() = default;

void TransmissionControlBlock::notifySegmentSent(Internal in, std::uint32_t length, bool retransmission,
                                                 TimePoint time) {
  for (TCPSessionListener* l : getListenersCopy()) l->onSegmentSent(in, mSession, length, retransmission, time);
}

void TransmissionControlBlock::notifySegmentReceived(Internal in, std::uint32_t length, TimePoint time) {
  for (TCPSessionListener* l : getListenersCopy()) l->onSegmentReceived(in, mSession, length, time);
}

void TransmissionControlBlock::notifyRoundTripTimeUpdated(Internal in, std::chrono::nanoseconds sample,
                                                          TimePoint time) {
  for (TCPSessionListener* l : getListenersCopy()) l->onRoundTripTimeUpdated(in, mSession, sample, time);
}

Packet TransmissionControlBlock::acquireAckPacket() {
  Packet packet;
  packet.prepend(0);
  PacketBuffer* buffer = packet.getPacketBuffer();
  const std::size_t room = std::size_t(mSession.mHeaderLength) + 40;
  if (buffer->headroom() < room) buffer->grow(room - buffer->headroom());
  return packet;
}

Packet TransmissionControlBlock::acquirePayloadPacket(std::uint32_t size) {
  if (mFreePayloadPackets.empty()) allocateExtraPayloadPackets(size);
  if (mFreePayloadPackets.empty()) {
    Packet packet;
    packet.prepend(0);
    packet.getPacketBuffer()->grow(size + mSession.mHeaderLength + 40);
    return packet;
  }
  Packet packet = std::move(mFreePayloadPackets.back());
  mFreePayloadPackets.pop_back();
  PacketBuffer* buffer = packet.getPacketBuffer();
  buffer->mTimestamp = PacketBuffer::Timestamp();
  buffer->mPayloadBegin = buffer->mPayloadEnd = buffer->mStorageEnd;
  buffer->mRetransmissionMark = false;
  return packet;
}

void TransmissionControlBlock::allocateExtraPayloadPackets(std::uint32_t size) {
  const std::size_t n = mFreePayloadPackets.size();
  assert(n <= MaxFreePayloadPackets && "current_size <= max_size");
  if (n >= MaxFreePayloadPackets) return;
  const double target = std::min<double>(std::max(1.1 * double(n), double(n + 1)), double(MaxFreePayloadPackets));
  const std::size_t room = size + mSession.mHeaderLength + 40;
  while (mFreePayloadPackets.size() < static_cast<std::size_t>(target)) {
    Packet packet;
    packet.prepend(0);
    PacketBuffer* buffer = packet.getPacketBuffer();
    if (buffer->headroom() < room) buffer->grow(room - buffer->headroom());
    mFreePayloadPackets.push_back(std::move(packet));
  }
}

void TransmissionControlBlock::releaseFreePayloadPackets(bool freeStorage) {
  mFreePayloadPackets.clear();
  if (freeStorage) mFreePayloadPackets.shrink_to_fit();
}

void TransmissionControlBlock::receiveSyn(Internal, const TCPDecoder& syn) {
  if (mSynReceived) {
    FV_LOG(ERROR) << "TransmissionControlBlock::receiveSyn: SYN already received.";
    return;
  }
  mSynReceived = true;
  mRxInitialSeq = syn.getSequenceNumber();
  // The SYN occupies one sequence number (RFC 9293 §3.4).
  mRxNextSeq = mRxInitialSeq + 1;
  std::size_t length = 0;
  // Window scale, kind 3 (RFC 7323 §2): a shift above 14 is taken as 14 (§2.3). Our SYN always
  // carries the option (see TransmissionControl::getSynOptionData), so the peer's shift holds
  // whenever its SYN carried one.
  if (const std::uint8_t* shift = syn.findOption(3, length); shift && length == 1) {
    mSendWindowShift = std::min(*shift, MaximumWindowShift);
    mPeerScalesWindow = true;
  }
  mPreviousRawSendWindow = mRawSendWindow;
  mRawSendWindow = syn.getWindow();
  // The window field of a SYN is never scaled (RFC 7323 §2.2).
  mSendWindow = mRawSendWindow;
  // MSS, kind 2 (RFC 9293 §3.7.1): segments carry no more than the smaller of both ends' MSS.
  // Without the option our own MSS stays; RFC 9293 would fall back to 536 bytes (1220 over IPv6).
  if (const std::uint8_t* mss = syn.findOption(2, length); mss && length == 2) {
    const std::uint32_t peer = std::max<std::uint32_t>(std::uint32_t(mss[0] << 8 | mss[1]), MinimumSendMss);
    if (peer < mSendMss) mSendMss = peer;
  }
}

std::uint16_t TransmissionControlBlock::advertisedWindow(Internal in) const {
  const TCPOptions& o = mConfig.mTCPOptions;
  std::uint16_t window = o.mInitialWindowSize;
  if (mDataSource) {
    // Our scale holds only once both SYNs carried the option (RFC 7323 §2.2); the field then counts
    // units of 2^shift bytes, so the reader's room is cut to whole units.
    const unsigned shift = o.mWindowScaleEnabled && mPeerScalesWindow ? o.mWindowScale : 0;
    const std::uint64_t room = mDataSource->do_receive_room(in) >> shift;
    if (room < window) window = static_cast<std::uint16_t>(room);
  }
  mLastAdvertisedWindow = window;
  return window;
}

void TransmissionControlBlock::receiveFin(Internal in) {
  // The FIN occupies the sequence number after the data (RFC 9293 §3.4), once: a second one
  // advances nothing and is only acknowledged.
  if (!mFinReceived) {
    mRxNextSeq = mRxNextSeq + 1;
    mFinReceived = true;
    if (mDataSource) mDataSource->on_fin_received(in);
  }
  mPendingAcks.push_back(mRxNextSeq);
  releaseFreePayloadPackets(true);
  // Held bytes were delivered by the engine before the FIN was taken.
  mHeldData.clear();
  mHeldData.shrink_to_fit();
}

void TransmissionControlBlock::receiveAckForFin(Internal in) {
  if (mDataSource) mDataSource->on_ack_for_fin_received(in);
}

void TransmissionControlBlock::receiveAck(Internal in, std::uint32_t ackValue, TimePoint now) {
  if (!hasUnackedSegments()) return;
  const SeqNum ack = ackValue;
  const SeqNum expected = getHighestUnackedSegment().expectedAck();
  if (mTxNextSeq != SeqNum(expected + (mFinSent ? 1 : 0)))
    FV_LOG(ERROR) << "receiveAck: weird state: mTxNextSeq(" << mTxNextSeq
                  << " != (getHighestUnackedSegment().expectedAck() + mFinSent)(" << (expected + (mFinSent ? 1 : 0))
                  << ")";
  // An acknowledgement of something not yet sent (SEG.ACK > SND.NXT, our FIN counted) is
  // ignored. RFC 9293 §3.10.7.4 answers it with an ACK and drops the segment; here only the
  // acknowledgement is dropped, the segment's data is still taken, and no ACK is forced.
  if (After(SeqNum(ack - (mFinSent ? 1 : 0)), expected)) {
    FV_LOG(WARNING) << "Received BAD ACK(" << ack << ") > expected_ack(" << expected << ")";
    return;
  }
  while (hasUnackedSegments()) {
    SentSegment& s = getLowestUnackedSegment();
    // Below SND.UNA: a duplicate of an older acknowledgement (RFC 9293 §3.10.7.4), nothing to release.
    if (Before(ack, s.mSeq)) {
      FV_LOG(INFO) << "Received ACK(" << ack << ") is smaller than oldest unacked SEQ(" << s.mSeq
                   << ") difference=" << Diff(s.mSeq, ack);
      return;
    }
    if (ack == s.mSeq) return;
    // Only whole segments are released: one acknowledged in part stays queued whole, and a
    // retransmission resends all of it.
    if (Before(ack, s.expectedAck())) {
      FV_LOG(WARNING) << "Received ACK(" << ack << ") for partial segment: " << Diff(ack, s.mSeq) << "/" << s.mSize;
      return;
    }
    // Karn's rule (RFC 6298 §3): only segments sent once, outside loss recovery, give RTT samples;
    // retransmission and recovery clear TimeRtt.
    if (s.has(SentSegment::TimeRtt)) {
      const auto sample = std::chrono::duration_cast<std::chrono::nanoseconds>(
          now - std::chrono::system_clock::time_point(s.mPacket.getPacketBuffer()->mTimestamp));
      if (!mRoundTripTime.update(sample))
        FV_LOG(ERROR) << "RoundTripTimeCalculator::update: rtt(" << sample.count() << ") <= 0";
      notifyRoundTripTimeUpdated(in, sample, now);
    }
    PacketBuffer* buffer = s.mPacket.getPacketBuffer();
    if (buffer && buffer->unique()) {
      buffer->prepare_for_reuse();
      mFreePayloadPackets.push_back(std::move(s.mPacket));
    }
    mUnackedSegments.pop_front();
    // All data acknowledged stops the timer (RFC 6298 §5.2); while some remains, each
    // acknowledgement of new data restarts it (§5.3).
    if (!hasUnackedSegments()) {
      mRetransmissionTimerRunning = false;
      return;
    }
    resetRetransmissionTimer(now);
  }
}

SeqNum TransmissionControlBlock::sendUnacknowledged() const {
  if (hasUnackedSegments()) return mUnackedSegments.front().mSeq;
  switch (mConnectionState.load(std::memory_order_relaxed)) {
    case TCPConnectionState::SYN_SENT:
    case TCPConnectionState::SYN_RECEIVED:
      if (mSynSent) return mTxInitialSeq;
      break;
    case TCPConnectionState::FIN_WAIT_1:
    case TCPConnectionState::CLOSING:
    case TCPConnectionState::LAST_ACK:
      if (mFinSent) return SeqNum(mTxNextSeq - 1);
      break;
    default:
      break;
  }
  return mTxNextSeq;
}

void TransmissionControlBlock::receiveBytes(Internal in, const TCPDecoder& decoder) {
  SeqNum seq = decoder.getSequenceNumber();
  const std::uint8_t* bytes = decoder.getPayloadData();
  std::size_t n = decoder.getPayloadLength();
  if (seq == mRxNextSeq && mReceiveOutOfOrder.empty()) {
    mRxNextSeq = mRxNextSeq + static_cast<std::uint32_t>(n);
    write_to_L5(in, bytes, static_cast<std::int32_t>(n), decoder.getTime());
    return;
  }
  // RFC 9293's acceptability test (§3.10.7.4) comes down to this and the window bound below: a
  // segment starting before RCV.NXT is dropped whole, even where it reaches past RCV.NXT (it is not
  // trimmed); its acknowledgement is still queued by the congestion controller.
  if (Before(seq, mRxNextSeq)) {
    FV_LOG(TRACE) << roleName() << " Received incoming packet with less-than-expected seq. Difference: "
                  << Diff(mRxNextSeq, seq);
    return;
  }
  // Only bytes inside the receive window are held, so a peer cannot grow the store unbounded.
  const std::uint32_t window = mConfig.mTCPOptions.mReceiveWindow;
  const std::uint32_t offset = static_cast<std::uint32_t>(Diff(seq, mRxNextSeq));
  if (offset >= window) return;
  n = std::min<std::size_t>(n, window - offset);
  mReceiveOutOfOrder.insert(seq, bytes, n);
  // With data held, even the segment at RCV.NXT goes through the store, which merges it with what
  // follows; every stretch that now follows on without a gap is delivered.
  if (seq != mRxNextSeq) return;
  std::size_t delivered = 0;
  for (auto& s : mReceiveOutOfOrder) {
    if (s.mSeq != mRxNextSeq) break;
    mRxNextSeq = s.mEndSeq;
    write_to_L5(in, s.mData.data(), static_cast<std::int32_t>(s.size()), decoder.getTime());
    ++delivered;
  }
  mReceiveOutOfOrder.erase(mReceiveOutOfOrder.begin(), mReceiveOutOfOrder.begin() + delivered);
}

void TransmissionControlBlock::setDataSource(Internal in, TCPSocketImpl* source) {
  mDataSource = source;
  if (!source || mHeldData.empty()) return;
  std::vector<std::uint8_t> held;
  held.swap(mHeldData);
  source->socket_write(in, held.data(), held.size(), std::chrono::system_clock::now());
}

void TransmissionControlBlock::write_to_L5(Internal in, const std::uint8_t* bytes, std::int32_t length,
                                           TimePoint time) {
  if (length <= 0) return;
  if (mDataSource) {
    mDataSource->socket_write(in, bytes, static_cast<std::size_t>(length), time);
  } else {
    mHeldData.insert(mHeldData.end(), bytes, bytes + length);
  }
}

void TransmissionControlBlock::resetRetransmissionTimer(TimePoint now) {
  mRto = mRoundTripTime.getTimeout();
  mRtoDeadline = now + std::chrono::duration_cast<TimePoint::duration>(mRto);
}

void TransmissionControlBlock::startRetransmissionTimer(TimePoint now) {
  resetRetransmissionTimer(now);
  mRetransmissionTimerRunning = true;
}

SeqNum TransmissionControlBlock::stealAck() {
  if (mPendingAcks.empty()) return mRxNextSeq;
  const std::size_t n = mPendingAcks.size();
  // An acknowledgement number queues for each data segment (or FIN) taken. While RCV.NXT
  // advances, one cumulative ACK covers them all (delayed ACK, RFC 1122 §4.2.3.2); while it
  // stands still, data arriving beyond a hole, each goes out by itself, so that the peer counts
  // the duplicates toward its fast retransmit (RFC 5681 §3.2, §4.2).
  if (n >= 2 && mPendingAcks[n - 1] != mPendingAcks[n - 2]) {
    const SeqNum newest = mPendingAcks.back();
    mPendingAcks.clear();
    return newest;
  }
  const SeqNum oldest = mPendingAcks.front();
  mPendingAcks.pop_front();
  return oldest;
}

void TransmissionControlBlock::setConnectionState(Internal in, TCPConnectionState state) {
  const TCPConnectionState old = mConnectionState.exchange(state);
  if (old == state) return;
  for (TCPSessionListener* l : getListenersCopy()) l->onStateChanged(in, mSession, old, state);
  if (mStateChangedCallback) mStateChangedCallback(in, old, state);
}

void TransmissionControlBlock::handleAborted(Internal in) {
  if (mDataSource) mDataSource->on_connection_aborted(in);
  for (TCPSessionListener* l : getListenersCopy()) l->onConnectionAborted(in, mSession);
  if (mConnectionAbortedCallback) mConnectionAbortedCallback(in);
  releaseFreePayloadPackets(false);
  setConnectionState(in, TCPConnectionState::CLOSED);
}

void TransmissionControlBlock::handleResetByPeer(Internal in) {
  if (mDataSource) mDataSource->on_reset_received(in);
  for (TCPSessionListener* l : getListenersCopy()) l->onConnectionResetByPeer(in, mSession);
  if (mResetReceivedCallback) mResetReceivedCallback(in);
  releaseFreePayloadPackets(false);
  setConnectionState(in, TCPConnectionState::CLOSED);
}

std::uint32_t TransmissionControlBlock::bytesInFlight() const {
  if (mUnackedSegments.empty()) return 0;
  return static_cast<std::uint32_t>(mUnackedSegments.back().expectedAck() - mUnackedSegments.front().mSeq);
}

}  // namespace TCP
}  // namespace Stack
}  // namespace Calverin
