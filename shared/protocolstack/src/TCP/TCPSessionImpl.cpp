#include "TCP/TCPSessionImpl.h"

#include <Calverin/Logging/LogHelper.h>
#include <Calverin/Stack/Duration.h>
#include <Calverin/Stack/PacketBuffer.h>
#include <Calverin/Stack/ProtocolStack.h>
#include <Calverin/Stack/Random.h>
#include <Calverin/Stack/ReceivedBytes.h>
#include <Calverin/Stack/TCPDecoder.h>
#include <Calverin/Stack/TCPExceptions.h>
#include <Calverin/Stack/TCPProtocol.h>
#include <Calverin/Stack/TCPSocketImpl.h>
#include <Calverin/Time/Nanoseconds.h>

#include <cassert>

namespace Calverin {
namespace Stack {
namespace TCP {

constexpr std::size_t TCPSessionImpl::BurstSize;
constexpr std::chrono::seconds TCPSessionImpl::StateTimeout;
constexpr std::chrono::seconds TCPSessionImpl::ClosingTimeout;
constexpr std::chrono::seconds TCPSessionImpl::MaximumPersistTimeout;

TCPSessionImpl::TCPSessionImpl(Internal in, TCPProtocol& protocol, Session& lower, const TCPSessionConfig& config)
    : TCPSession(in, protocol, lower, config),
      mControlBlock(*this, static_cast<std::uint32_t>(std::max(0, getMDL(in)))),
      mTransmissionControl(mControlBlock, mSegmentFactory, *this),
      mSegmentFactory(config.mTCPOptions.mLocalPort, config.mRemotePort, config.mLocalAddress, config.mRemoteAddress),
      mStateMachine(*this, config.getRole()) {}

TCPSessionImpl::~TCPSessionImpl() = default;

void TCPSessionImpl::post(Function<void(Internal)> f) {
  dispatchImpl([this, f](Internal in) {
    if (!isReset()) f(in);
  });
}

void TCPSessionImpl::postAt(Function<void(Internal)> f, std::chrono::steady_clock::time_point when) {
  scheduleImpl(
      [this, f](Internal in) {
        if (!isReset()) f(in);
      },
      when);
}

void TCPSessionImpl::postAfter(Function<void(Internal)> f, std::chrono::nanoseconds delay) {
  postAt(std::move(f), std::chrono::steady_clock::now() + delay);
}

std::uint16_t TCPSessionImpl::bufferSize(Internal in) const { return static_cast<std::uint16_t>(getMDL(in)); }

// ---------------------------------------------------------------------------------------
// Open, abort, close

std::future<void> TCPSessionImpl::open(Internal in) {
  if (mPostEstablished || mOpenPromise) return MakeReadyFuture();
  mStateMachine.processEvent(in, mRole == TCPRole::Client ? Event::appl_active_open : Event::appl_passive_open);
  return waitUntilEstablished(in);
}

std::future<void> TCPSessionImpl::waitUntilEstablished(Internal) {
  if (mPostEstablished) return MakeReadyFuture();
  assert(!mOpenPromise && "!mOpenPromise");
  mOpenPromise = std::make_unique<std::promise<void>>();
  return mOpenPromise->get_future();
}

void TCPSessionImpl::open(Internal in, OpenCallback callback) {
  if (mPostEstablished) {
    callback(in, MakeReadyReferenceFuture<TCPSession>(*this));
    return;
  }
  mOpenCallback = std::move(callback);
  mStateMachine.processEvent(in, mRole == TCPRole::Client ? Event::appl_active_open : Event::appl_passive_open);
}

void TCPSessionImpl::abort(Internal in) {
  const TCPConnectionState state = getConnectionState();
  // ABORT (RFC 9293 §3.10.5) sends <SEQ=SND.NXT><CTL=RST>; not once closed, nor in TIME_WAIT,
  // where both ends have closed already.
  if (mReset || getStatus() == Status::Closed || state == TCPConnectionState::CLOSED ||
      state == TCPConnectionState::TIME_WAIT)
    return;
  FV_LOG(TRACE) << mRole << ": sending TCP reset in response to abort call by application. state=" << state;
  sendControl(in, mControlBlock.mTxNextSeq, 0, TCPFlagRST, 0, TCPOptionData(), false);
  handleAborted(in);
}

void TCPSessionImpl::endForReuse(Internal in) {
  mEstablished = false;
  mReset = true;
  mProtocol.removeDeadSession(in, *this);
  // A close pending completes on a later turn: by then the new connection of the four-tuple
  // sits on the lower session, which would otherwise close under it as unused.
  dispatchImpl([this](Internal i) { completePendingClose(i); });
}

void TCPSessionImpl::openFromCookie(Internal in, const TCPDecoder& syn, SeqNum iss, const TCPDecoder& ack) {
  mFromCookie = true;
  mControlBlock.mTxInitialSeq = mControlBlock.mTxNextSeq = mControlBlock.mTxHighestSeq = iss;
  mTransmissionControl.forgoSack();
  open(in);
  mTransmissionControl.receiveSyn(in, syn);
  mStateMachine.processEvent(in, Event::receive_syn, &syn);
  // The cookie proves that `ack` acknowledges our SYN (SND.UNA < SEG.ACK <= SND.NXT, RFC 9293
  // §3.10.7.4), so the connection is established before it takes the segment, whose data or
  // FIN are then those of an established connection.
  mStateMachine.processEvent(in, Event::receive_ack, &ack);
  pop(in, ack);
}

void TCPSessionImpl::do_push(Internal, Packet&) { assert(false && "do_push"); }

void TCPSessionImpl::do_close(Internal in, const Function<void(Internal)>& done) {
  assert(!mFinalizeFunction && "!mFinalizeFunction");
  mControlBlock.releaseFreePayloadPackets(false);
  if (mReset || mStateMachine.isIn(MachineState::CLOSED)) {
    done(in);
    return;
  }
  mFinalizeFunction = done;
  mStateMachine.processEvent(in, Event::active_close);
}

void TCPSessionImpl::finalize(Internal in) {
  Function<void(Internal)> f;
  std::swap(f, mFinalizeFunction);
  if (f) f(in);
}

void TCPSessionImpl::completePendingClose(Internal in) {
  // A close still pending completes when the connection dies another way.
  Function<void(Internal)> f;
  std::swap(f, mFinalizeFunction);
  if (f) f(in);
}

void TCPSessionImpl::handleResetByPeer(Internal in) {
  mEstablished = false;
  mReset = true;
  mControlBlock.handleResetByPeer(in);
  mProtocol.removeDeadSession(in, *this);
  completePendingClose(in);
}

void TCPSessionImpl::handleAborted(Internal in) {
  mEstablished = false;
  mReset = true;
  mControlBlock.handleAborted(in);
  mProtocol.removeDeadSession(in, *this);
  completePendingClose(in);
}

void TCPSessionImpl::setDataSource(Internal in, TCPSocketImpl* source) {
  mControlBlock.setDataSource(in, source);
  // Nothing leaves before establishment, which starts the loop for a source set earlier:
  // half-open connections, a flood's among them, poll nothing.
  if (!source || !mPostEstablished) return;
  post([this](Internal i) { enterSendTimeoutLoop(i, 0); });
}

void TCPSessionImpl::sendWindowUpdate(Internal in) {
  if (!mEstablished || mReset || mControlBlock.mFinReceived) return;
  const std::uint16_t last = mControlBlock.mLastAdvertisedWindow;
  // Any growth is advertised, without the receiver's SWS threshold of RFC 9293 §3.8.6.2.2 (a
  // segment or half the buffer).
  if (last >= mTCPOptions.mInitialWindowSize) return;
  // Only a window that grew is news; peek at it without recording it as sent.
  const std::uint16_t now = mControlBlock.advertisedWindow(in);
  mControlBlock.mLastAdvertisedWindow = last;
  if (now <= last) return;
  mControlBlock.pushPendingAck(mControlBlock.mRxNextSeq);
  flush(in);
}

void TCPSessionImpl::flush(Internal in) {
  sendAll(in, static_cast<std::uint16_t>(getStack().mMDL), std::chrono::system_clock::now());
}

// ---------------------------------------------------------------------------------------
// Receive path

void TCPSessionImpl::pop(Internal in, const TCPDecoder& decoder) {
  const TimePoint now = std::chrono::system_clock::now();
  snap_a_shot(in, decoder.getTime());
  const std::int64_t header = static_cast<std::int64_t>(decoder.getHeaderLength());
  const std::int64_t payload = static_cast<std::int64_t>(decoder.getPayloadLength());
  for (TCPSnapshot* s : {mCumulativeSnapshot, mIntervalSnapshot}) {
    ++s->segmentsReceived;
    s->headerBytesReceived += header;
    s->payloadBytesReceived += payload;
    if (decoder.isSyn() || decoder.isFin()) updateSynFinReceiveStats(in, *s, decoder);
    s->lastReceivedTime = NanosSinceEpoch(decoder.getTime());
  }
  mControlBlock.notifySegmentReceived(in, static_cast<std::uint32_t>(decoder.size()), now);
  if (!decoder.isSyn() && After(SeqNum(decoder.getSequenceNumber()), mControlBlock.mRxNextSeq))
    incrementOutOfOrderStats(in);

  if (dropInSynSent(in, decoder)) return;
  const bool control = decoder.isFin() || decoder.isSyn() || decoder.isRst();
  if (!mEstablished || control) {
    // A FIN segment is taken only when it starts at RCV.NXT (RFC 9293 §3.10.7.4): one beyond a hole
    // is dropped with its data, one resent after we took it is answered, both by an ACK of RCV.NXT.
    if (decoder.isFin() && SeqNum(decoder.getSequenceNumber()) != mControlBlock.mRxNextSeq) {
      FV_LOG(TRACE) << "Received out-of-order FIN";
      mControlBlock.pushPendingAck(mControlBlock.mRxNextSeq);
      sendAll(in, static_cast<std::uint16_t>(getStack().mMDL), now);
      return;
    }
    dispatch_to_state_machine(in, decoder);
    if (decoder.isRst() || mReset) return;
  }

  // The send window comes from every segment but a SYN, without RFC 9293's SND.WL1/SND.WL2 test
  // (§3.10.7.4) against an older segment arriving late; the field is scaled by the peer's shift
  // (RFC 7323 §2.3).
  if (!decoder.isSyn()) {
    mControlBlock.mPreviousRawSendWindow = mControlBlock.mRawSendWindow;
    mControlBlock.mRawSendWindow = decoder.getWindow();
    mControlBlock.mSendWindow = std::uint32_t(decoder.getWindow()) << mControlBlock.mSendWindowShift;
  }
  for (TCPSnapshot* s : {mCumulativeSnapshot, mIntervalSnapshot})
    RecordTriple(s->remoteWindowMinimum, s->remoteWindowMaximum, s->remoteWindowLast, mControlBlock.mSendWindow);
  if (!decoder.isSyn()) {
    if (decoder.getWindow() == 0) {
      FV_LOG(TRACE) << mRole << ": Advertised remote window is zero.";
      // A peer that answers with a closed window is alive: its probes do not count.
      for (SentSegment& s : mControlBlock.mUnackedSegments) s.mRetransmissions = 0;
      // The persist timer probes the closed window (RFC 9293 §3.8.6.1).
      if (!mPersistRunning) {
        mPersistRunning = true;
        schedulePersistTimeout(getPersistTimeout());
      }
    } else {
      mPersistRunning = false;
    }
  }

  if (!decoder.isSyn() && !decoder.isFin() && mPostEstablished) mTransmissionControl.congestion().receive(in, decoder);
  if (!mControlBlock.mHeldData.empty()) popReceiveBufferToHLP(in, now);
  recordAfterReceive(decoder);

  const std::uint16_t room = bufferSize(in);
  // Delayed acknowledgement (RFC 1122 §4.2.3.2, RFC 5681 §4.2): an ACK goes now once
  // mDelayedAckThreshold segments await one (a laxer bound than every second full-sized segment),
  // or at once while data is held out of order; otherwise the acknowledgement rides on the next
  // segment sent, data or the send loop's.
  // An acknowledgement that leaves nothing of a finished source in flight lets its FIN go now
  // rather than on the send loop's next turn.
  const TCPSocketImpl* source = mControlBlock.mDataSource;
  const bool finDue = mPostEstablished && source && source->mEndOfData && !mControlBlock.hasUnackedSegments() &&
                      !mControlBlock.mFinSent && getStatus() == Status::Initial;
  if (mControlBlock.mPendingAcks.size() >= mTCPOptions.mDelayedAckThreshold ||
      !mControlBlock.mReceiveOutOfOrder.empty() || finDue)
    sendNew(in, room, now);

  if (!mDeferredSendPosted && dataSourceHasData(in)) {
    mDeferredSendPosted = true;
    std::weak_ptr<Session> weak = weak_from_this();
    dispatchImpl([this, weak, room](Internal i) {
      if (weak.expired()) return;
      mDeferredSendPosted = false;
      if (!isReset()) sendNew(i, room, std::chrono::system_clock::now());
    });
  }
}

bool TCPSessionImpl::dataSourceHasData(Internal in) {
  TCPSocketImpl* source = mControlBlock.mDataSource;
  if (!source || source->mEndOfData) return false;
  const std::uint32_t mss = mControlBlock.mSendMss;
  const std::uint64_t available = source->mRate != 0 ? source->sizeWithRateLimit(in, mss) : source->do_size(in);
  return std::min<std::uint64_t>(mss, available) > 0;
}

void TCPSessionImpl::recordAfterReceive(const TCPDecoder&) {
  const CongestionControl& cc = *mTransmissionControl.mCongestionControl;
  for (TCPSnapshot* s : {mCumulativeSnapshot, mIntervalSnapshot}) {
    if (mPostEstablished) {
      const std::int64_t rtt = mControlBlock.mRoundTripTime.mRoundTripTime.count();
      RecordTriple(s->roundTripTimeMinimum, s->roundTripTimeMaximum, s->roundTripTimeLast, rtt);
    }
    RecordTriple(s->congestionWindowMinimum, s->congestionWindowMaximum, s->congestionWindowLast, cc.mCwnd);
    RecordTriple(s->bytesInFlightMinimum, s->bytesInFlightMaximum, s->bytesInFlightLast,
                 mControlBlock.bytesInFlight());
    RecordTriple(s->slowStartThresholdMinimum, s->slowStartThresholdMaximum, s->slowStartThresholdLast,
                 cc.mSsthresh);
  }
}

void TCPSessionImpl::dispatch_to_state_machine(Internal in, const TCPDecoder& decoder) {
  const std::uint8_t flags = decoder.getFlags() & (TCPFlagFIN | TCPFlagSYN | TCPFlagRST | TCPFlagACK);
  // Our FIN takes the sequence number after the last data byte (mTxHighestSeq + 1): its
  // acknowledgement is one beyond that.
  const bool ackForFin =
      mControlBlock.mFinSent && SeqNum(decoder.getAcknowledgmentNumber()) == SeqNum(mControlBlock.mTxHighestSeq + 2);
  if (flags & TCPFlagRST) {
    handleReset(in, decoder);
    return;
  }
  switch (flags) {
    case TCPFlagFIN:
    case TCPFlagFIN | TCPFlagACK:
      if (decoder.hasData() && mPostEstablished) mTransmissionControl.congestion().receive(in, decoder);
      // Bytes held for the application go up before the FIN ends the stream.
      if (!mControlBlock.mHeldData.empty()) popReceiveBufferToHLP(in, std::chrono::system_clock::now());
      // With data, the congestion controller above has taken the acknowledgement already.
      if (decoder.isAck() && mPostEstablished && !decoder.hasData())
        mControlBlock.receiveAck(in, decoder.getAcknowledgmentNumber(), decoder.getTime());
      mControlBlock.receiveFin(in);
      if (ackForFin) {
        mControlBlock.receiveAckForFin(in);
        mStateMachine.processEvent(in, Event::receive_fin_ack, &decoder);
      } else {
        mStateMachine.processEvent(in, Event::receive_fin, &decoder);
      }
      break;
    // A bare SYN opens a listener's connection, or is the peer's half of a simultaneous open; other
    // states have no row for it and ignore it, without RFC 5961 §4's challenge ACK.
    case TCPFlagSYN:
      mTransmissionControl.receiveSyn(in, decoder);
      mStateMachine.processEvent(in, Event::receive_syn, &decoder);
      break;
    case TCPFlagSYN | TCPFlagACK:
      mStateMachine.processEvent(in, Event::receive_syn_ack, &decoder);
      break;
    case TCPFlagACK:
      if (!mStateMachine.isAllowAckActive()) break;
      if (ackForFin) {
        mStateMachine.processEvent(in, Event::receive_ack_for_fin, &decoder);
        mControlBlock.receiveAckForFin(in);
      } else {
        mStateMachine.processEvent(in, Event::receive_ack, &decoder);
      }
      break;
    default:
      break;
  }
}

bool TCPSessionImpl::acknowledgesSyn(SeqNum ack) const {
  return After(ack, mControlBlock.mTxInitialSeq) && AtOrBefore(ack, mControlBlock.mTxNextSeq);
}

// In SYN_SENT only a SYN or a reset moves the connection on; anything else is dropped, and
// an acknowledgement of something other than our SYN is reset. A peer still holding the
// four-tuple in TIME_WAIT answers our SYN with its old connection's ACK: the reset frees
// the four-tuple, and our next SYN gets through.
bool TCPSessionImpl::dropInSynSent(Internal in, const TCPDecoder& decoder) {
  if (!mStateMachine.isIn(MachineState::SYN_SENT) || decoder.isSyn() || decoder.isRst()) return false;
  const SeqNum ack = decoder.getAcknowledgmentNumber();
  if (decoder.isAck() && !acknowledgesSyn(ack)) {
    FV_LOG(TRACE) << mRole << ": Sending TCP RESET in response to an ACK in SYN_SENT that does not acknowledge "
                     "our SYN.";
    sendControl(in, ack, 0, TCPFlagRST, 0, TCPOptionData(), false);
  }
  return true;
}

void TCPSessionImpl::handleReset(Internal in, const TCPDecoder& decoder) {
  if (getConnectionState() == TCPConnectionState::SYN_SENT) {
    // In SYN-SENT a reset counts only when it acknowledges our SYN (RFC 9293 §3.10.7.3).
    if (!decoder.isAck() || !acknowledgesSyn(decoder.getAcknowledgmentNumber())) return;
    if (mOpenCallback) {
      OpenCallback callback;
      std::swap(callback, mOpenCallback);
      callback(in, MakeExceptionalFuture<TCPSession&>(std::make_exception_ptr(TCPConnectionRefused())));
    }
    if (mOpenPromise) {
      mOpenPromise->set_exception(std::make_exception_ptr(TCPConnectionRefused()));
      mOpenPromise.reset();
    }
    FV_LOG(TRACE) << mRole
                  << " received RST during SYN-SENT state which acks our sent SYN. Immediately close this connection.";
    handleResetByPeer(in);
    return;
  }
  // A reset must not cut TIME_WAIT short (RFC 1337): the old connection's duplicates
  // would otherwise meet a new incarnation of its four-tuple.
  if (getConnectionState() == TCPConnectionState::TIME_WAIT) return;
  // Elsewhere a reset inside the receive window (the configured one) ends the connection (RFC 9293
  // §3.5.3). RFC 5961 §3.2's narrower rule, a reset only at RCV.NXT and a challenge ACK for the
  // rest of the window, is not applied.
  const std::uint32_t offset = static_cast<std::uint32_t>(decoder.getSequenceNumber() - mControlBlock.mRxNextSeq);
  if (offset < mTCPOptions.mReceiveWindow) {
    FV_LOG(TRACE) << mRole
                  << " received RST with sequence number that is inside our receive window. Immediately close this "
                     "connection.";
    handleResetByPeer(in);
  } else {
    FV_LOG(TRACE) << mRole << " received RST with sequence number that is outside our receive window. Discard it.";
  }
}

bool TCPSessionImpl::check(Internal in, const TCPDecoder& synAck) {
  const SeqNum ack = synAck.getAcknowledgmentNumber();
  // RFC 9293 §3.10.7.3: a SYN,ACK is acceptable when ISS < SEG.ACK <= SND.NXT; another is answered
  // with <SEQ=SEG.ACK><CTL=RST>, and the connection stays in SYN-SENT.
  if (acknowledgesSyn(ack)) {
    mTransmissionControl.receiveSyn(in, synAck);
    return true;
  }
  FV_LOG(TRACE) << mRole << ": Sending TCP RESET in response to invalid SYN_ACK. (ACK is outside the window)";
  sendControl(in, ack, 0, TCPFlagRST, 0, TCPOptionData(), false);
  return false;
}

void TCPSessionImpl::popReceiveBufferToHLP(Internal in, TimePoint now) {
  if (!mHigherLayerProtocol) mHigherLayerProtocol = getStack().findRegistered<TCPProtocol>(mTCPOptions.mLocalPort);
  if (!mHigherLayerProtocol) return;
  std::vector<std::uint8_t> held;
  held.swap(mControlBlock.mHeldData);
  mHigherLayerProtocol->mPopFunction(in, *this, ReceivedBytes(held.data(), held.size(), now));
}

// ---------------------------------------------------------------------------------------
// State machine actions and entry routines

void TCPSessionImpl::performAction(Internal in, Action action) {
  switch (action) {
    case Action::Nothing:
      break;
    case Action::SendSyn:
      performSendSynImpl(in, getHandshakeTimeout());
      break;
    case Action::SendSynAck:
      performSendSynAckImpl(in, getHandshakeTimeout());
      break;
    case Action::SendAck:
      performSendAck(in);
      break;
    case Action::RetransmitAck:
      FV_LOG(TRACE) << mRole << "(" << getSessionKey() << "): performing ACK retransmission during "
                    << getConnectionState();
      performSendAck(in);
      break;
    case Action::SendFin:
      performSendFinImpl(in, getHandshakeTimeout(), FinResendBudget);
      break;
    case Action::SendAckForFin:
      performSendAckForFin(in);
      break;
    case Action::SendRst:
      FV_LOG(TRACE) << mRole << ": sending TCP RESET! (Triggered by state machine.)";
      sendControl(in, mControlBlock.mTxNextSeq, 0, TCPFlagRST, mTCPOptions.mInitialWindowSize, TCPOptionData(),
                  false);
      break;
    case Action::Finalize:
      post([this](Internal i) { finalize(i); });
      break;
  }
}

void TCPSessionImpl::sendControl(Internal in, SeqNum seq, SeqNum ack, std::uint8_t flags, std::uint16_t window,
                                 const TCPOptionData& options, bool retransmission) {
  Packet packet = mControlBlock.acquireAckPacket();
  packet.getPacketBuffer()->mRetransmissionMark = retransmission;
  mSegmentFactory.push(packet, seq, ack, window, flags, options, 0);
  pushToCLP(in, packet);
}

void TCPSessionImpl::performSendSynImpl(Internal in, std::chrono::nanoseconds timeout) {
  assert(mRole == TCPRole::Client && "isClient()");
  assert(!mControlBlock.isSynReceived() && "!mControlBlock.isSynReceived()");
  const bool again = mControlBlock.mSynSent;
  sendControl(in, mControlBlock.mTxInitialSeq, 0, TCPFlagSYN, mTCPOptions.mInitialWindowSize,
              mTransmissionControl.getSynOptionData(), again);
  mControlBlock.setSynSent();
  if (!again) mControlBlock.mTxNextSeq = mControlBlock.mTxNextSeq + 1;
  // The time-out doubles with each resend (RFC 6298 §5.5) and is jittered by a quarter either way,
  // so that connections opened together do not retry in lockstep.
  const double factor = GetRandomNumber(0.75, 1.25);
  postAfter(
      [this, timeout](Internal i) {
        if (getConnectionState() != TCPConnectionState::SYN_SENT) return;
        FV_LOG(TRACE) << mRole << "(" << getSessionKey() << "): performing SYN retransmission during "
                      << getConnectionState() << " (next_timeout=" << ToString(2 * timeout) << ")";
        performSendSynImpl(i, 2 * timeout);
      },
      std::chrono::nanoseconds(static_cast<std::int64_t>(double(timeout.count()) * factor)));
}

void TCPSessionImpl::performSendSynAckImpl(Internal in, std::chrono::nanoseconds timeout) {
  assert(mRole == TCPRole::Server && "isServer()");
  assert(mControlBlock.isSynReceived() && "mControlBlock.isSynReceived()");
  if (mFromCookie) {
    // The layer's SYN-ACK went out before the connection existed and has been acknowledged.
    mControlBlock.setSynSent();
    mControlBlock.mTxNextSeq = mControlBlock.mTxNextSeq + 1;
    return;
  }
  const bool again = mControlBlock.mSynSent;
  sendControl(in, mControlBlock.mTxInitialSeq, mControlBlock.mRxInitialSeq + 1, TCPFlagSYN | TCPFlagACK,
              mTCPOptions.mInitialWindowSize, mTransmissionControl.getSynOptionData(), again);
  mControlBlock.setSynSent();
  if (!again) mControlBlock.mTxNextSeq = mControlBlock.mTxNextSeq + 1;
  const double factor = GetRandomNumber(0.75, 1.25);
  postAfter(
      [this, timeout](Internal i) {
        if (!mStateMachine.isIn(MachineState::SYN_RCVD)) return;
        FV_LOG(TRACE) << mRole << "(" << getSessionKey() << "): performing SYN-ACK retransmission during "
                      << getConnectionState() << " (next_timeout=" << ToString(2 * timeout) << ")";
        performSendSynAckImpl(i, 2 * timeout);
      },
      std::chrono::nanoseconds(static_cast<std::int64_t>(double(timeout.count()) * factor)));
}

void TCPSessionImpl::performSendFinImpl(Internal in, std::chrono::nanoseconds timeout, int budget) {
  const bool again = mControlBlock.mFinSent;
  // A resent FIN keeps its sequence number, the last one taken (SND.NXT - 1).
  const SeqNum seq = again ? SeqNum(mControlBlock.mTxNextSeq - 1) : mControlBlock.mTxNextSeq;
  sendControl(in, seq, mControlBlock.mRxNextSeq, TCPFlagFIN | TCPFlagACK, mControlBlock.advertisedWindow(in),
              TCPOptionData(), again);
  if (!again) {
    mControlBlock.mTxNextSeq = mControlBlock.mTxNextSeq + 1;
    mControlBlock.mFinSent = true;
  }
  postAfter(
      [this, timeout, budget](Internal i) {
        if (!(mStateMachine.isIn(MachineState::FIN_WAIT_1) || mStateMachine.isIn(MachineState::CLOSING) ||
              mStateMachine.isIn(MachineState::LAST_ACK)))
          return;
        // FIN resends are bounded: after FinResendBudget the connection is aborted with a reset rather
        // than left to linger.
        if (budget < 1) {
          abort(i);
          return;
        }
        FV_LOG(TRACE) << mRole << "(" << getSessionKey() << "): performing FIN retransmission during "
                      << getConnectionState() << " (next_timeout=" << ToString(2 * timeout) << ")";
        performSendFinImpl(i, 2 * timeout, budget - 1);
      },
      timeout);
}

void TCPSessionImpl::performSendAck(Internal) {
  post([this](Internal i) {
    // A received FIN queued its own acknowledgement: once that has left on an earlier segment
    // (our FIN, say), a second one would only meet a peer that has moved on and resets it.
    if (mControlBlock.mFinReceived && mControlBlock.mPendingAcks.empty()) return;
    mControlBlock.mPendingAcks.clear();
    sendControl(i, mControlBlock.mTxNextSeq, mControlBlock.mRxNextSeq, TCPFlagACK, mControlBlock.advertisedWindow(i),
                TCPOptionData(), false);
  });
}

void TCPSessionImpl::performSendAckForFin(Internal in) {
  // Taking the FIN queued its acknowledgement already; a second copy would reach a peer that
  // has closed on the first, and it answers with a reset.
  const auto& pending = mControlBlock.mPendingAcks;
  if (pending.empty() || pending.back() != mControlBlock.mRxNextSeq)
    mControlBlock.pushPendingAck(mControlBlock.mRxNextSeq);
  sendAll(in, bufferSize(in), std::chrono::system_clock::now());
}

void TCPSessionImpl::enterState(Internal in, MachineState state) {
  switch (state) {
    case MachineState::SYN_SENT:
      postAfter(
          [this](Internal i) {
            if (!mStateMachine.isIn(MachineState::SYN_SENT)) return;
            FV_LOG(TRACE) << "SYN_SENT timeout.";
            if (mOpenCallback) {
              OpenCallback callback;
              std::swap(callback, mOpenCallback);
              callback(i, MakeExceptionalFuture<TCPSession&>(std::make_exception_ptr(TCPConnectionTimeout())));
            }
            if (mOpenPromise) {
              mOpenPromise->set_exception(std::make_exception_ptr(TCPConnectionTimeout()));
              mOpenPromise.reset();
            }
            mStateMachine.processEvent(i, Event::timeout);
          },
          StateTimeout);
      break;
    case MachineState::SYN_RCVD:
      postAfter(
          [this](Internal i) {
            if (!mStateMachine.isIn(MachineState::SYN_RCVD)) return;
            FV_LOG(TRACE) << mRole << " SYN_RCVD timeout.";
            mOpenPromise.reset();
            mStateMachine.processEvent(i, Event::timeout);
          },
          StateTimeout);
      break;
    case MachineState::ESTABLISHED:
      enterEstablishedState(in);
      break;
    case MachineState::FIN_WAIT_1:
    case MachineState::CLOSE_WAIT:
      mEstablished = false;
      break;
    case MachineState::CLOSING:
      postAfter(
          [this](Internal i) {
            if (!mStateMachine.isIn(MachineState::CLOSING)) return;
            FV_LOG(WARNING) << mRole
                            << " is still in CLOSING state. This means the acknowledgement of our FIN was lost: "
                               "the connection ends without it.";
            mStateMachine.processEvent(i, Event::timeout);
          },
          ClosingTimeout);
      break;
    case MachineState::TIME_WAIT:
      postAfter(
          [this](Internal i) {
            if (mStateMachine.isIn(MachineState::TIME_WAIT)) mStateMachine.processEvent(i, Event::timeout);
          },
          2 * mTCPOptions.mMaximumSegmentLifetime);
      break;
    case MachineState::CLOSED:
      post([this](Internal i) { finalize(i); });
      break;
    default:
      break;
  }
}

void TCPSessionImpl::enterEstablishedState(Internal in) {
  const TimePoint now = std::chrono::system_clock::now();
  snap_a_shot(in, now);
  setEstablishedTime(in, now);
  mEstablished = true;
  mPostEstablished = true;
  snap_a_shot(in, now);
  const TCPSnapshot& c = *mCumulativeSnapshot;
  // The handshake gives the first RTT sample, which replaces the initial estimate (RFC 6298
  // §2.2): the client times its first SYN to the SYN,ACK, the server the peer's SYN to the ACK
  // that completes the handshake. A resent SYN is timed from the first one all the same (Karn's
  // rule, RFC 6298 §3, does not apply here), so a lost SYN lengthens this sample.
  // A connection made from a SYN cookie does not know when its SYN came: the initial estimate
  // stays (RFC 6298 §2.1).
  if (!mFromCookie) {
    const std::int64_t rtt = mRole == TCPRole::Client ? c.firstSynReceivedTime - c.firstSynSentTime
                                                      : c.establishedTime - c.firstSynReceivedTime;
    if (rtt > 0) {
      mControlBlock.mRoundTripTime.mRoundTripTime = std::chrono::nanoseconds(rtt);
    } else {
      FV_LOG(ERROR) << "RoundTripTimeCalculator::updateInitialRoundTripTime: rtt=" << rtt << "ns";
    }
  }
  if (mControlBlock.mDataSource) post([this](Internal i) { enterSendTimeoutLoop(i, 0); });
  if (mOpenCallback) {
    OpenCallback callback;
    std::swap(callback, mOpenCallback);
    callback(in, MakeReadyReferenceFuture<TCPSession>(*this));
  }
  if (mOpenPromise) {
    mOpenPromise->set_value();
    mOpenPromise.reset();
  }
}

}  // namespace TCP
}  // namespace Stack
}  // namespace Calverin
