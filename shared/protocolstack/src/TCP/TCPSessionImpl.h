#pragma once

#include "TCP/StateMachine.h"
#include "TCP/TransmissionControl.h"
#include "TCP/TransmissionControlBlock.h"

#include <Calverin/Stack/CountedObject.h>
#include <Calverin/Stack/Packet.h>
#include <Calverin/Stack/Protocol.h>
#include <Calverin/Stack/TCPSegmentFactory.h>
#include <Calverin/Stack/TCPSession.h>

#include <array>
#include <chrono>
#include <cstdint>
#include <functional>
#include <future>
#include <memory>

namespace Calverin {
namespace Stack {
namespace TCP {

// The one implementation of a TCP connection: receive path, state timers, handshake and
// FIN retransmission, resets and aborts, the open and close protocol, the send path with
// its bursts, send timer loop and persist timer. Stack thread only.
class TCPSessionImpl final : public TCPSession, private StateMachineOwner, private CountedObject<TCPSessionImpl> {
 public:
  using TimePoint = std::chrono::system_clock::time_point;
  static constexpr std::size_t BurstSize = 20;
  static constexpr std::chrono::seconds StateTimeout{60};
  static constexpr std::chrono::seconds ClosingTimeout{10};
  static constexpr std::chrono::seconds MaximumPersistTimeout{60};
  static constexpr int FinResendBudget = 10;

  TCPSessionImpl(Internal in, TCPProtocol& protocol, Session& lower, const TCPSessionConfig& config);
  ~TCPSessionImpl();

  void addListener(TCPSessionListener& listener) override { mControlBlock.addListener(listener); }
  void removeListener(TCPSessionListener& listener) override { mControlBlock.removeListener(listener); }
  TCPConnectionState getConnectionState() const override { return mControlBlock.mConnectionState.load(); }
  std::future<void> open(Internal in) override;
  void abort(Internal in) override;
  void open(Internal in, OpenCallback callback) override;
  unsigned getMaximumSegmentSize(Internal) const override { return mControlBlock.mSendMss; }
  void flush(Internal in) override;
  void sendWindowUpdate(Internal in) override;
  void setDataSource(Internal in, TCPSocketImpl* source) override;
  void setStateChangedCallback(Internal in, const StateChangedCallback& f) override {
    mControlBlock.setStateChangedCallback(in, f);
  }
  void setResetReceivedCallback(Internal in, const EventCallback& f) override {
    mControlBlock.setResetReceivedCallback(in, f);
  }
  void setConnectionAbortedCallback(Internal in, const EventCallback& f) override {
    mControlBlock.setConnectionAbortedCallback(in, f);
  }
  void pop(Internal in, const TCPDecoder& decoder) override;
  void do_push(Internal in, Packet& packet) override;
  void do_close(Internal in, const Function<void(Internal)>& done) override;
  bool isEstablished() const override { return mEstablished; }
  bool isPostEstablished() const override { return mPostEstablished; }
  bool isReset() const override { return mReset; }
  bool isFinReceived() const override { return mControlBlock.mFinReceived; }

  std::future<void> waitUntilEstablished(Internal in);
  bool check(Internal in, const TCPDecoder& synAck);
  // Ends a connection in TIME_WAIT quietly so that its four-tuple can connect anew.
  void endForReuse(Internal in);
  // A listener's connection made from a SYN cookie (RFC 4987 §3.6): the layer answered `syn`
  // (as rebuilt from the cookie) with a SYN-ACK of sequence number `iss` and kept nothing;
  // `ack` acknowledges it. The connection passes LISTEN and SYN_RECEIVED as any passive open
  // does and then takes `ack`. Its SYN-ACK offered neither window scaling nor SACK.
  void openFromCookie(Internal in, const TCPDecoder& syn, SeqNum iss, const TCPDecoder& ack);

  // The send path.
  int sendNew(Internal in, std::uint16_t bufferSize, TimePoint now);
  int sendAll(Internal in, std::uint16_t bufferSize, TimePoint now);
  bool hasTokens(TimePoint now);
  void flushPendingPackets(Internal in, TimePoint time);
  void pushToCLP(Internal in, Packet& packet);
  void enterSendTimeoutLoop(Internal in, long iteration);
  int onSendTimeout(Internal in, TimePoint now);
  long getNextTimeout(Internal in) const;
  void schedulePersistTimeout(std::chrono::nanoseconds duration);
  void onPersistTimeout(Internal in, unsigned generation, std::chrono::nanoseconds duration);

  std::chrono::nanoseconds getHandshakeTimeout() const { return mControlBlock.mRoundTripTime.getTimeout(); }
  std::chrono::nanoseconds getPersistTimeout() const {
    return std::max<std::chrono::nanoseconds>(std::chrono::seconds(1), getHandshakeTimeout());
  }
  MachineState getMachineState() const { return mStateMachine.getCurrentState(); }

  TransmissionControlBlock mControlBlock;
  TransmissionControl mTransmissionControl;

 private:
  void performAction(Internal in, Action action) override;
  void performSetConnectionState(Internal in, TCPConnectionState state) override {
    mControlBlock.setConnectionState(in, state);
  }
  void enterState(Internal in, MachineState state) override;
  bool checkSynAck(Internal in, const TCPDecoder& synAck) override { return check(in, synAck); }

  // Runs f later on the stack thread unless the session is reset by then.
  void post(Function<void(Internal)> f);
  void postAt(Function<void(Internal)> f, std::chrono::steady_clock::time_point when);
  void postAfter(Function<void(Internal)> f, std::chrono::nanoseconds delay);

  void dispatch_to_state_machine(Internal in, const TCPDecoder& decoder);
  bool dropInSynSent(Internal in, const TCPDecoder& decoder);
  bool acknowledgesSyn(SeqNum ack) const;
  void handleReset(Internal in, const TCPDecoder& decoder);
  void handleResetByPeer(Internal in);
  void handleAborted(Internal in);
  void completePendingClose(Internal in);
  void popReceiveBufferToHLP(Internal in, TimePoint now);
  void recordAfterReceive(const TCPDecoder& decoder);

  void performSendSynImpl(Internal in, std::chrono::nanoseconds timeout);
  void performSendSynAckImpl(Internal in, std::chrono::nanoseconds timeout);
  void performSendFinImpl(Internal in, std::chrono::nanoseconds timeout, int budget);
  void performSendAck(Internal in);
  void performSendAckForFin(Internal in);
  void sendControl(Internal in, SeqNum seq, SeqNum ack, std::uint8_t flags, std::uint16_t window,
                   const TCPOptionData& options, bool retransmission);
  void enterEstablishedState(Internal in);
  void finalize(Internal in);

  int sendPass(Internal in, std::uint16_t bufferSize, TimePoint now, bool allRetransmissions);
  int retransmissionLoop(Internal in, std::uint32_t cwnd, TimePoint now, std::size_t limit);
  void queuePending(Internal in, Packet packet);
  std::uint16_t bufferSize(Internal in) const;
  bool dataSourceHasData(Internal in);

  TCPSegmentFactory mSegmentFactory;
  StateMachineWrapper mStateMachine;
  std::array<Packet, BurstSize> mPendingPackets;
  std::uint16_t mPendingPacketCount = 0;
  bool mEstablished = false;
  bool mPostEstablished = false;
  bool mReset = false;
  Function<void(Internal)> mFinalizeFunction;
  std::unique_ptr<std::promise<void>> mOpenPromise;
  OpenCallback mOpenCallback;
  Protocol* mHigherLayerProtocol = nullptr;
  unsigned mPersistTimeoutVersionNumber = 0;
  bool mPersistRunning = false;
  bool mDeferredSendPosted = false;
  // Made from a SYN cookie: the layer sent the SYN-ACK, and the SYN's arrival is not known.
  bool mFromCookie = false;
};

}  // namespace TCP
}  // namespace Stack
}  // namespace Calverin
