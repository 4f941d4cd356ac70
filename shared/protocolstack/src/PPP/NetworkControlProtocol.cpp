/*
 * Implements the option negotiation state machine shared by PPP network control protocols. It is
 * parameterized by one option type and length, which a subclass writes and reads through
 * prependOption, takePeerValue and adoptValue. The link drives it through up, open and close, and
 * received packets pass through handle to act, the per-state transition table. Retransmissions run
 * on link timers tagged with a chain number, so starting a new chain retires older ones. Packets
 * go out only while the session captured in up is alive.
 */
#include <Calverin/Stack/PPP/NetworkControlProtocol.h>

#include <Calverin/LogLimiter.h>
#include <Calverin/Logging/LogHelper.h>
#include <Calverin/Stack/Packet.h>
#include <Calverin/Stack/PPP/PPPLink.h>
#include <Calverin/Stack/Session.h>

#include <vector>

namespace Calverin {
namespace Stack {

namespace {

LogLimiter& DecoderLog() {
  static LogLimiter limiter;
  return limiter;
}

// What the peer's packets make us say: a peer can send them at line rate.
LogLimiter& PeerLog() {
  static LogLimiter limiter;
  return limiter;
}

// True only if warnings are enabled and the peer-facing limiter lets one more through.
bool WarnAboutPeer() { return Logging::Detail::IsAllowed(Logging::WARNING) && PeerLog().allow(); }

}  // namespace

NetworkControlProtocol::NetworkControlProtocol(PPPProtocolId controlProtocol, std::string name,
                                               std::uint8_t optionType, std::uint8_t optionLength)
    : mName(std::move(name)), mControlProtocol(controlProtocol), mOptionType(optionType), mOptionLength(optionLength) {}

NetworkControlProtocol::~NetworkControlProtocol() = default;

// Before the link is up an open is only remembered as Starting; from Closed, negotiation begins at
// once.
void NetworkControlProtocol::open(Internal in, PPPLink& link) {
  switch (mState) {
    case State::Initial:
      mState = State::Starting;
      return;
    case State::Closed:
      initializeRestartCounter(in, link);
      sendConfigureRequest(in);
      mState = State::RequestSent;
      return;
    case State::Closing:
      mState = State::Stopping;
      return;
    default:
      return;
  }
}

void NetworkControlProtocol::close(Internal in, PPPLink& link) {
  switch (mState) {
    case State::Starting:
      mState = State::Initial;
      return;
    case State::Stopped:
      mState = State::Closed;
      return;
    case State::Stopping:
      mState = State::Closing;
      return;
    case State::RequestSent:
    case State::AckReceived:
    case State::AckSent:
    case State::Opened:
      initializeRestartCounter(in, link);
      sendTerminateRequest(in);
      mState = State::Closing;
      return;
    default:
      return;
  }
}

// Keeps only a weak reference to the session, which send locks per packet. A pending open from
// Starting begins negotiating now, while Initial becomes Closed and waits for open.
void NetworkControlProtocol::up(Internal in, PPPLink& link, Session& session) {
  mSession = session.weak_from_this();
  if (mState == State::Initial) {
    mState = State::Closed;
  } else if (mState == State::Starting) {
    initializeRestartCounter(in, link);
    sendConfigureRequest(in);
    mState = State::RequestSent;
  }
}

// Drops malformed packets. Without a network layer the whole control packet goes back in a
// Protocol-Reject. Before the link is up packets are ignored, and codes outside 1 to 7 draw a
// Code-Reject.
void NetworkControlProtocol::handle(Internal in, PPPLink& link, Session& session, const PPPControlDecoder& packet) {
  if (!packet.validate(mName.c_str(), DecoderLog())) return;
  if (!mProtocol) {
    // The port has no network layer for this protocol on the link.
    link.sendProtocolReject(in, session, mControlProtocol, packet.data, packet.size, mIdentifier++);
    return;
  }
  if (mState == State::Initial || mState == State::Starting) return;
  if (packet.code() == 0 || packet.code() > 7) {
    sendCodeReject(in);
    return;
  }
  act(in, link, packet);
}

// Only an option matching both mOptionType and mOptionLength is acceptable, and its value is taken
// from the peer. If any option is unacceptable, the answer is a Configure-Reject (code 4) listing
// just those; otherwise a Configure-Ack (code 2) echoes the accepted ones. The answer is stored in
// mPendingAnswer rather than sent, so callers can send their own request first.
NetworkControlProtocol::Request NetworkControlProtocol::handleConfigureRequest(Internal in,
                                                                               const PPPControlDecoder& request) {
  Packet acknowledged;
  Packet rejected;
  // Options are prepended, so collect them first and keep their order of arrival.
  std::vector<const std::uint8_t*> acks;
  std::vector<const std::uint8_t*> rejects;
  request.forEachOption([&](const std::uint8_t* option) {
    if (option[0] == mOptionType && option[1] == mOptionLength) {
      takePeerValue(option);
      acks.push_back(option);
    } else {
      if (WarnAboutPeer())
        FV_LOG(WARNING) << "Rejecting unsupported " << mName << " option: " << static_cast<unsigned>(option[0]);
      rejects.push_back(option);
    }
  });
  const bool reject = !rejects.empty();
  const auto& chosen = reject ? rejects : acks;
  Packet answer;
  // Walking the list backwards while prepending leaves the options in arrival order; each is
  // copied using its own length byte.
  for (auto it = chosen.rbegin(); it != chosen.rend(); ++it) answer.push_front(*it, (*it)[1]);
  PrependControlHeader(answer, reject ? 4 : 2, request.identifier());
  mPendingAnswer = std::move(answer);
  return reject ? Request::Rejected : Request::Acknowledged;
}

void NetworkControlProtocol::sendAnswer(Internal in) {
  // Moving the stored packet out and resetting it leaves no stale answer for the next request.
  Packet answer = std::move(mPendingAnswer);
  mPendingAnswer = Packet();
  send(in, answer);
}

void NetworkControlProtocol::adopt(const PPPControlDecoder& packet) {
  const std::uint8_t* option = packet.findOption(mOptionType);
  if (option && option[1] == mOptionLength) adoptValue(option);
}

void NetworkControlProtocol::act(Internal in, PPPLink& link, const PPPControlDecoder& packet) {
  const auto code = static_cast<LCPCode>(packet.code());
  const std::uint8_t id = packet.identifier();
  // The first switch covers states with no negotiation running; the four negotiating states fall
  // through to the second.
  switch (mState) {
    case State::Closed:
      // Terminate-Acks and Code-Rejects get no answer here, so answers are not themselves
      // answered.
      if (code != LCPCode::TerminateAck && code != LCPCode::CodeReject) sendTerminateAck(in, id);
      return;
    case State::Stopped:
      // A peer request restarts negotiation, and our own request goes out before the answer. Only
      // an acknowledged peer request reaches AckSent; a rejected one stays in Stopped.
      if (code == LCPCode::ConfigureRequest) {
        const Request answer = handleConfigureRequest(in, packet);
        initializeRestartCounter(in, link);
        sendConfigureRequest(in);
        sendAnswer(in);
        if (answer == Request::Acknowledged) mState = State::AckSent;
      } else if (code != LCPCode::TerminateAck && code != LCPCode::CodeReject) {
        sendTerminateAck(in, id);
      }
      return;
    case State::Closing:
    case State::Stopping:
      if (code == LCPCode::TerminateRequest) {
        sendTerminateAck(in, id);
      } else if (code == LCPCode::TerminateAck) {
        // Our Terminate-Request is acknowledged, so the shutdown completes.
        mState = mState == State::Closing ? State::Closed : State::Stopped;
      }
      return;
    default:
      break;
  }
  // RequestSent, AckReceived, AckSent, Opened.
  switch (code) {
    case LCPCode::ConfigureRequest: {
      const Request answer = handleConfigureRequest(in, packet);
      // In Opened the peer is renegotiating, so our request is resent too, ahead of the answer. A
      // rejection drops AckSent or Opened back to RequestSent, while RequestSent and AckReceived
      // stay put.
      if (mState == State::Opened) sendConfigureRequest(in);
      sendAnswer(in);
      if (answer == Request::Acknowledged) {
        if (mState == State::RequestSent || mState == State::Opened) {
          mState = State::AckSent;
        } else if (mState == State::AckReceived) {
          mState = State::Opened;
          thisLayerUp(in, link);
        }
      } else if (mState == State::AckSent || mState == State::Opened) {
        mState = State::RequestSent;
      }
      return;
    }
    // An Ack advances RequestSent to AckReceived and AckSent to Opened, restarting the counters.
    // In AckReceived or Opened it restarts negotiation after adopting any value it carries.
    case LCPCode::ConfigureAck:
      if (mState == State::RequestSent) {
        initializeRestartCounter(in, link);
        mState = State::AckReceived;
      } else if (mState == State::AckSent) {
        initializeRestartCounter(in, link);
        mState = State::Opened;
        thisLayerUp(in, link);
      } else {
        adopt(packet);
        sendConfigureRequest(in);
        mState = State::RequestSent;
      }
      return;
    case LCPCode::ConfigureNak:
      // The Nak'd value replaces ours only if its option has the expected type and length. AckSent
      // keeps its state because the peer's request remains acknowledged.
      if (mState == State::RequestSent || mState == State::AckSent) initializeRestartCounter(in, link);
      adopt(packet);
      sendConfigureRequest(in);
      if (mState != State::AckSent) mState = State::RequestSent;
      return;
    case LCPCode::ConfigureReject:
    // Only logged; the state does not change, and the next request carries the same option.
    case LCPCode::CodeReject:
      warnUnexpected(code);
      return;
    case LCPCode::TerminateRequest:
      // From Opened the counters are zeroed before entering Stopping; the other negotiating states
      // drop to RequestSent.
      if (mState == State::Opened) {
        zeroRestartCounter();
        sendTerminateAck(in, id);
        mState = State::Stopping;
      } else {
        sendTerminateAck(in, id);
        mState = State::RequestSent;
      }
      return;
    case LCPCode::TerminateAck:
      if (mState == State::AckReceived) {
        mState = State::RequestSent;
      } else if (mState == State::Opened) {
        sendConfigureRequest(in);
        mState = State::RequestSent;
      }
      return;
    default:
      return;
  }
}

void NetworkControlProtocol::warnUnexpected(LCPCode code) const {
  if (WarnAboutPeer()) FV_LOG(WARNING) << mName << " did not expect to receive " << code << ".";
}

// Resets the retry budgets to 10 requests and 2 terminates and starts a new timer chain at one
// second. Incrementing mChain makes callbacks still pending from any earlier chain return at once.
void NetworkControlProtocol::initializeRestartCounter(Internal in, PPPLink& link) {
  mRestartCounter = 10;
  mTerminateCounter = 2;
  tick_after(in, link, ++mChain, std::chrono::milliseconds(1000));
}

void NetworkControlProtocol::zeroRestartCounter() {
  mRestartCounter = 0;
  mTerminateCounter = 0;
}

void NetworkControlProtocol::tick_after(Internal in, PPPLink& link, std::uint64_t chain,
                                        std::chrono::milliseconds interval) {
  // The callback captures this and the link by reference, so both must outlive the scheduled call.
  link.scheduleAfter(in, interval,
                     [this, &link, chain, interval](Internal i) { handle_tick(i, link, chain, interval); });
}

// Each retransmission doubles the interval: 1 s, 2 s, 4 s and so on. When the budget is spent,
// Closing ends in Closed and Stopping and the negotiating states end in Stopped. In other states
// the chain simply ends.
void NetworkControlProtocol::handle_tick(Internal in, PPPLink& link, std::uint64_t chain,
                                         std::chrono::milliseconds interval) {
  if (chain != mChain) return;
  switch (mState) {
    case State::Closing:
    case State::Stopping:
      if (mTerminateCounter-- > 0) {
        sendTerminateRequest(in);
        tick_after(in, link, chain, interval * 2);
      } else {
        mState = mState == State::Closing ? State::Closed : State::Stopped;
      }
      return;
    case State::RequestSent:
    case State::AckReceived:
    case State::AckSent:
      if (mRestartCounter-- > 0) {
        sendConfigureRequest(in);
        tick_after(in, link, chain, interval * 2);
        // Resending leaves AckSent as it is, because the peer's request is still acknowledged; the
        // other negotiating states return to RequestSent.
        if (mState != State::AckSent) mState = State::RequestSent;
      } else {
        mState = State::Stopped;
      }
      return;
    default:
      return;
  }
}

void NetworkControlProtocol::send(Internal in, Packet& packet) {
  // Silently dropped if the session is gone or up was never called.
  if (const auto session = mSession.lock()) SendPPP(in, *session, packet, mControlProtocol);
}

void NetworkControlProtocol::sendConfigureRequest(Internal in) {
  Packet packet;
  prependOption(packet);
  // A request carries only the subclass's option, behind a code 1 header with a fresh identifier.
  PrependControlHeader(packet, 1, mIdentifier++);
  send(in, packet);
}

void NetworkControlProtocol::sendTerminateRequest(Internal in) {
  Packet packet;
  MakeLCPTerminateRequest(packet, mIdentifier++);
  send(in, packet);
}

void NetworkControlProtocol::sendTerminateAck(Internal in, std::uint8_t id) {
  Packet packet;
  MakeLCPTerminateAck(packet, id);
  send(in, packet);
}

void NetworkControlProtocol::sendCodeReject(Internal in) {
  Packet packet;
  MakeLCPCodeReject(packet, mIdentifier++);
  send(in, packet);
}

}  // namespace Stack
}  // namespace Calverin
