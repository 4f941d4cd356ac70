/*
 * Runs the Link Control Protocol for one PPP session. It negotiates the MRU and a random magic
 * number with the peer, answers echoes, and on opening starts either authentication or the network
 * phase on the link. Construction sends the first Configure-Request and starts a one-second timer
 * that retransmits while negotiating. Received packets are validated in handle and dispatched to
 * one handler per state. Timer lambdas return without acting once mAlive has expired.
 */
#include <Calverin/Stack/PPP/LCP.h>

#include <Calverin/BigEndian.h>
#include <Calverin/LogLimiter.h>
#include <Calverin/Stack/Packet.h>
#include <Calverin/Stack/PPP/PPPLink.h>
#include <Calverin/Stack/Random.h>
#include <Calverin/Stack/Session.h>

#include <chrono>

namespace Calverin {
namespace Stack {

namespace {

// The MRU of the first MRU option that is whole, if there is one.
bool FindMRU(const LCPDecoder& packet, std::uint16_t& mru) {
  const std::uint8_t* option = packet.findOption(1);
  // An option shorter than 4 bytes has no room for the 16-bit value, so it counts as absent.
  if (!option || option[1] < 4) return false;
  mru = Read16(option + 2);
  return true;
}

}  // namespace

// One limiter is shared by every LCP instance, so warnings about malformed packets from all links
// pass through the same limiter.
LogLimiter& LCP::GetDecoderLog() {
  static LogLimiter limiter;
  return limiter;
}

LCP::LCP(Internal in, PPPLink& link, Session& session, std::uint16_t mru)
    : mLink(link), mSession(session), mMagicNumber(GetRandomNumber(0u, 0xFFFFFFFFu)), mMRU(mru) {
  sendConfigureRequest(in);
  tick(in);
}

LCP::~LCP() = default;

// Reschedules itself each second for as long as the object lives. The weak pointer copied from
// mAlive lets a callback that fires after destruction return without touching this.
void LCP::tick(Internal) {
  std::weak_ptr<char> alive = mAlive;
  mSession.schedule_at(
      [this, alive](Internal in) {
        if (alive.expired()) return;
        handle_tick(in);
        tick(in);
      },
      std::chrono::steady_clock::now() + std::chrono::seconds(1));
}

void LCP::send(Internal in, Packet& packet) { SendPPP(in, mSession, packet, PPPProtocolId::LCP); }

// Each request takes a fresh identifier and sets RequestSent; callers that must stay in AckSent
// restore that state afterwards.
void LCP::sendConfigureRequest(Internal in) {
  Packet packet;
  MakeLCPRequest(packet, mIdentifier++, mMagicNumber, mMRU);
  send(in, packet);
  mState = State::RequestSent;
}

void LCP::sendTerminateRequest(Internal in) {
  Packet packet;
  MakeLCPTerminateRequest(packet, mIdentifier++);
  send(in, packet);
}

void LCP::sendTerminateAck(Internal in, const LCPDecoder& request) {
  Packet packet;
  MakeLCPTerminateAck(packet, request.identifier());
  send(in, packet);
}

void LCP::sendEchoRequest(Internal in) {
  Packet packet;
  MakeLCPEchoRequest(packet, mIdentifier++, mMagicNumber);
  send(in, packet);
}

// Returns false after sending a Nak carrying our own MRU when the peer asks for a different one.
// Otherwise it records any authentication protocol option and acknowledges by echoing the
// request's options under a Configure-Ack with the same identifier.
bool LCP::handleConfigureRequest(Internal in, const LCPDecoder& request) {
  std::uint16_t mru = 0;
  if (FindMRU(request, mru) && mru != mMRU) {
    Packet nak;
    PrependLCPHeaderOption_MRU(nak, mMRU);
    MakeLCPNak(nak, request.identifier());
    send(in, nak);
    return false;
  }
  const std::uint8_t* auth = request.findOption(3);
  if (auth && auth[1] >= 4) {
    mAuthenticate = true;
    mAuthProtocol = static_cast<PPPProtocolId>(Read16(auth + 2));
  }
  Packet ack;
  // Options start after the 4-byte header; a request with only a header is acknowledged with an
  // empty option list.
  if (request.length() > 4) ack.push_front(request.data + 4, request.length() - 4u);
  MakeLCPAck(ack, request.identifier());
  send(in, ack);
  return true;
}

// Serves both Nak and Reject: a differing MRU in the packet replaces ours, and the resent request
// sets RequestSent.
void LCP::handleConfigureNak(Internal in, const LCPDecoder& packet) {
  std::uint16_t mru = 0;
  if (FindMRU(packet, mru) && mru != mMRU) mMRU = mru;
  sendConfigureRequest(in);
}

// If an authentication option was seen in a peer request, the link enters the authentication phase
// with that protocol; otherwise it goes straight to the network phase.
void LCP::thisLayerUp(Internal in) {
  if (mAuthenticate) {
    mLink.startAuthenticationPhase(in, mSession, mAuthProtocol);
  } else {
    mLink.startNetworkPhase(in, mSession);
  }
  mState = State::Opened;
}

void LCP::handle(Internal in, const LCPDecoder& packet) {
  if (!packet.validate("LCP", GetDecoderLog())) return;
  // Echo-Requests and Terminate-Requests are answered in every state before the per-state
  // dispatch; every other code depends on mState.
  if (packet.code() == static_cast<std::uint8_t>(LCPCode::EchoRequest)) {
    Packet reply;
    MakeLCPEchoReply(reply, packet.identifier(), mMagicNumber);
    send(in, reply);
    return;
  }
  if (packet.code() == static_cast<std::uint8_t>(LCPCode::TerminateRequest)) return handleTerminateRequest(in, packet);
  switch (mState) {
    case State::Stopping: return;  // it answers nothing but Terminate-Requests
    case State::RequestSent: return handle_RequestSent(in, packet);
    case State::AckReceived: return handle_AckReceived(in, packet);
    case State::AckSent: return handle_AckSent(in, packet);
    case State::Opened: return handle_Opened(in, packet);
  }
}

// A tick sends only when the restart counter, read before its decrement, is above zero; with a
// value of 3, the next three ticks each send.
void LCP::handle_tick(Internal in) {
  switch (mState) {
    case State::Stopping:
      if (mRestartCounter-- > 0) sendTerminateRequest(in);
      return;
    case State::RequestSent:
    case State::AckReceived:
    case State::AckSent:
      if (mRestartCounter-- > 0) {
        const State before = mState;
        sendConfigureRequest(in);
        // sendConfigureRequest always sets RequestSent, so a retransmission made in AckSent
        // restores AckSent; the peer's request stays acknowledged.
        if (before == State::AckSent) mState = State::AckSent;
      }
      return;
    case State::Opened:
      return;
  }
}

// Acknowledged in every state. An open link stops at once (no Terminate-Request of its
// own follows); a link whose request was acknowledged negotiates afresh; the others stay.
void LCP::handleTerminateRequest(Internal in, const LCPDecoder& request) {
  sendTerminateAck(in, request);
  switch (mState) {
    case State::Opened:
      mRestartCounter = 0;
      mState = State::Stopping;
      return;
    case State::AckReceived:
      mState = State::RequestSent;
      return;
    case State::Stopping:
    case State::RequestSent:
    case State::AckSent:
      return;
  }
}

// Acknowledging the peer's request moves to AckSent and an Ack to ours moves to AckReceived. A Nak
// or Reject resets the retransmission budget to mMaxConfigure and resends.
void LCP::handle_RequestSent(Internal in, const LCPDecoder& packet) {
  switch (static_cast<LCPCode>(packet.code())) {
    case LCPCode::ConfigureRequest:
      if (handleConfigureRequest(in, packet)) mState = State::AckSent;
      return;
    case LCPCode::ConfigureAck:
      mRestartCounter = mMaxConfigure;
      mState = State::AckReceived;
      return;
    case LCPCode::ConfigureNak:
    case LCPCode::ConfigureReject:
      mRestartCounter = mMaxConfigure;
      handleConfigureNak(in, packet);
      mState = State::RequestSent;
      return;
    case LCPCode::TerminateAck:
      mState = State::RequestSent;
      return;
    default:
      return;
  }
}

// Our request is acknowledged, so acknowledging the peer's request completes negotiation and opens
// the layer; a Nak'd peer request leaves the state unchanged.
void LCP::handle_AckReceived(Internal in, const LCPDecoder& packet) {
  switch (static_cast<LCPCode>(packet.code())) {
    case LCPCode::ConfigureRequest:
      if (handleConfigureRequest(in, packet)) thisLayerUp(in);
      return;
    case LCPCode::ConfigureAck:
    case LCPCode::ConfigureNak:
    case LCPCode::ConfigureReject:
      sendConfigureRequest(in);
      return;
    case LCPCode::TerminateAck:
    case LCPCode::CodeReject:
    case LCPCode::ProtocolReject:
      mState = State::RequestSent;
      return;
    default:
      return;
  }
}

// The peer's request is acknowledged, so the peer's Ack to ours opens the layer. After a Nak or
// Reject the new request would set RequestSent, so the state is forced back to AckSent.
void LCP::handle_AckSent(Internal in, const LCPDecoder& packet) {
  switch (static_cast<LCPCode>(packet.code())) {
    case LCPCode::ConfigureRequest:
      if (!handleConfigureRequest(in, packet)) mState = State::RequestSent;
      return;
    case LCPCode::ConfigureAck:
      thisLayerUp(in);
      return;
    case LCPCode::ConfigureNak:
      handleConfigureNak(in, packet);
      mState = State::AckSent;
      return;
    case LCPCode::ConfigureReject:
      mRestartCounter = mMaxConfigure;
      sendConfigureRequest(in);
      mState = State::AckSent;
      return;
    default:
      return;
  }
}

void LCP::handle_Opened(Internal in, const LCPDecoder& packet) {
  // Leaving Opened tells nobody: the network protocols keep their state (this-layer-down
  // has nothing to do on this link).
  switch (static_cast<LCPCode>(packet.code())) {
    case LCPCode::ConfigureRequest:
      // Our request is resent after the answer to the peer. The state becomes AckSent only if the
      // peer's request was acknowledged; otherwise sendConfigureRequest leaves RequestSent.
      if (handleConfigureRequest(in, packet)) {
        sendConfigureRequest(in);
        mState = State::AckSent;
      } else {
        sendConfigureRequest(in);
      }
      return;
    case LCPCode::ConfigureAck:
    case LCPCode::ConfigureNak:
    case LCPCode::ConfigureReject:
    case LCPCode::TerminateAck:
      sendConfigureRequest(in);
      return;
    default:
      return;
  }
}

}  // namespace Stack
}  // namespace Calverin
