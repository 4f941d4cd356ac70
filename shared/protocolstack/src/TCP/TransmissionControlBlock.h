#pragma once

#include "TCP/ReceiveOutOfOrder.h"
#include "TCP/RoundTripTimeCalculator.h"
#include "TCP/SentSegment.h"

#include <Calverin/Stack/Internal.h>
#include <Calverin/Stack/Packet.h>
#include <Calverin/Stack/SeqNum.h>
#include <Calverin/Stack/TCPCongestionAvoidanceAlgorithm.h>
#include <Calverin/Stack/TCPConnectionState.h>
#include <Calverin/Stack/TCPSession.h>
#include <Calverin/Stack/TCPSessionListener.h>

#include <boost/circular_buffer.hpp>
#include <boost/optional.hpp>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <unordered_set>
#include <vector>

namespace Calverin {
namespace Stack {

class TCPDecoder;
class TCPSocketImpl;

namespace TCP {

// The data of a connection's transmission control block.
struct State {
  using TimePoint = std::chrono::system_clock::time_point;

  State(TCPSession& session, std::uint32_t payloadRoom);

  TCPSession& mSession;
  const TCPSessionConfig& mConfig;
  std::unordered_set<TCPSessionListener*> mListeners;
  bool mAlgorithmOverridden = false;
  TCPCongestionAvoidanceAlgorithm mAlgorithmOverride = TCPCongestionAvoidanceAlgorithm::None;
  std::atomic<TCPConnectionState> mConnectionState{TCPConnectionState::CLOSED};
  std::uint32_t mAdvertisedMss;
  std::uint32_t mSendMss;
  std::uint32_t mSendWindow = 65535;
  std::uint16_t mRawSendWindow = 65535;
  std::uint8_t mSendWindowShift = 0;
  // The peer's SYN carried a window scale: our own scale applies to what we advertise.
  bool mPeerScalesWindow = false;
  // The window field of the latest segment that advertised one.
  mutable std::uint16_t mLastAdvertisedWindow = 0;
  std::uint16_t mPreviousRawSendWindow = 0;
  bool mWindowProbe = false;
  SeqNum mTxNextSeq;
  SeqNum mTxHighestSeq;
  SeqNum mRxNextSeq = 0;
  UnackedSegments mUnackedSegments;
  ReceiveOutOfOrder mReceiveOutOfOrder;
  RoundTripTimeCalculator mRoundTripTime;
  bool mRetransmissionTimerRunning = false;
  std::chrono::nanoseconds mRto{0};
  TimePoint mRtoDeadline{};
  boost::circular_buffer<SeqNum> mPendingAcks{64};
  TCPSocketImpl* mDataSource = nullptr;
  std::vector<std::uint8_t> mHeldData;
  std::vector<Packet> mFreePayloadPackets;
  SeqNum mRxInitialSeq = 0;
  SeqNum mTxInitialSeq;
  TCPSession::StateChangedCallback mStateChangedCallback;
  TCPSession::EventCallback mResetReceivedCallback;
  TCPSession::EventCallback mConnectionAbortedCallback;
  bool mSynSent = false;
  bool mSynReceived = false;
  bool mFinReceived = false;
  bool mFinSent = false;
  bool mRetransmissionsExhausted = false;
};

// Sequence state, queues, timer and callbacks of one connection. Stack thread only, except
// the connection state.
class TransmissionControlBlock : public State {
 public:
  static constexpr std::size_t MaxFreePayloadPackets = 4000;
  // A peer MSS below this is raised to it.
  static constexpr std::uint32_t MinimumSendMss = 48;
  static constexpr std::uint8_t MaximumWindowShift = 14;

  TransmissionControlBlock(TCPSession& session, std::uint32_t payloadRoom) : State(session, payloadRoom) {}
  ~TransmissionControlBlock();

  void addListener(TCPSessionListener& listener) { mListeners.insert(&listener); }
  void removeListener(TCPSessionListener& listener) { mListeners.erase(&listener); }
  std::vector<TCPSessionListener*> getListenersCopy() const { return {mListeners.begin(), mListeners.end()}; }
  void notifySegmentSent(Internal, std::uint32_t length, bool retransmission, TimePoint time);
  void notifySegmentReceived(Internal, std::uint32_t length, TimePoint time);
  void notifyRoundTripTimeUpdated(Internal, std::chrono::nanoseconds sample, TimePoint time);

  // Bytes held because no application end had joined yet go to `source` first, so that it
  // gets the stream whole and in order.
  void setDataSource(Internal in, TCPSocketImpl* source);
  // The window field to send: the configured one, or less where the data source has less
  // room left for received bytes.
  std::uint16_t advertisedWindow(Internal in) const;
  Packet acquireAckPacket();
  Packet acquirePayloadPacket(std::uint32_t size);
  void allocateExtraPayloadPackets(std::uint32_t size);
  void releaseFreePayloadPackets(bool freeStorage);
  void setSynSent() { mSynSent = true; }
  bool isSynReceived() const { return mSynReceived; }
  void receiveSyn(Internal, const TCPDecoder& syn);
  void receiveFin(Internal);
  void receiveAckForFin(Internal);
  void receiveAck(Internal, std::uint32_t ack, TimePoint now);
  void receiveBytes(Internal, const TCPDecoder& decoder);
  void write_to_L5(Internal, const std::uint8_t* bytes, std::int32_t length, TimePoint time);
  void resetRetransmissionTimer(TimePoint now);
  void startRetransmissionTimer(TimePoint now);
  void pushPendingAck(SeqNum ack) { mPendingAcks.push_back(ack); }
  // The acknowledgement number of the next segment (see the queue's rules).
  SeqNum stealAck();

  void setStateChangedCallback(Internal, const TCPSession::StateChangedCallback& f) { mStateChangedCallback = f; }
  void setResetReceivedCallback(Internal, const TCPSession::EventCallback& f) { mResetReceivedCallback = f; }
  void setConnectionAbortedCallback(Internal, const TCPSession::EventCallback& f) { mConnectionAbortedCallback = f; }
  void setConnectionState(Internal, TCPConnectionState state);
  void handleAborted(Internal);
  void handleResetByPeer(Internal);

  bool hasUnackedSegments() const { return mUnackedSegments.hasUnackedSegments(); }
  SentSegment& getLowestUnackedSegment() { return mUnackedSegments.getLowestUnackedSegment(); }
  SentSegment& getHighestUnackedSegment() { return mUnackedSegments.getHighestUnackedSegment(); }
  // SND.UNA, the oldest unacknowledged sequence number; SND.NXT with nothing outstanding. The
  // SYN and the FIN are not queued: while one waits for its acknowledgement it is the oldest.
  SeqNum sendUnacknowledged() const;
  // End of the newest minus start of the oldest unacknowledged segment.
  std::uint32_t bytesInFlight() const;
  TCPCongestionAvoidanceAlgorithm getEffectiveAlgorithm() const {
    return mAlgorithmOverridden ? mAlgorithmOverride : mConfig.mTCPOptions.mCongestionAvoidanceAlgorithm;
  }
  const char* roleName() const { return mConfig.mRole == TCPRole::Client ? "TCPClient" : "TCPServer"; }
};

}  // namespace TCP
}  // namespace Stack
}  // namespace Calverin
