/*
 * Exposes an RTCP session on a port's UDP stack to callers on other threads. Most setters and
 * getters hand a lambda to onStack, which runs it on the port's stack thread against the session
 * and returns its result. startOutbound instead calls the session directly with an External tag.
 * Remote address and ports are only stored by their setters and are read when outbound starts,
 * while setting the local port starts inbound at once. An RTP session can be watched only if it
 * lives on the same stack, and finalisation stops the session and drops the watch.
 */
#include <Calverin/Controllers/RTCPController.h>

#include "Applications/RTP/RTCPSession.h"
#include "Applications/RTP/RTPSession.h"

#include <Calverin/Controllers/FlowvanePortController.h>
#include <Calverin/IPv4Address.h>
#include <Calverin/Controllers/RTPController.h>
#include <Calverin/Controllers/RunOnStack.h>
#include <Calverin/Stack/ProtocolStack.h>

#include "StackControllers/UDPLayer.h"

#include <stdexcept>
#include <string>

namespace Calverin {

namespace {

namespace RTCP = Communication::RTCP;

// Only the raw values 0 and 1 are accepted, and they are cast straight to the stack's enum, so the
// stack mode chosen is the one with the same number.
Stack::RTCPEncryptionMode CheckedMode(RTCP::EncryptionProtocol protocol) {
  const int value = static_cast<int>(protocol);
  if (value != 0 && value != 1) throw std::runtime_error("Invlaid RTCP Encryption Protocol: " + std::to_string(value));
  return static_cast<Stack::RTCPEncryptionMode>(value);
}

Stack::RTCPAuthenticationMode CheckedMode(RTCP::AuthenticationProtocol protocol) {
  const int value = static_cast<int>(protocol);
  // The unsigned cast also rejects negatives, because -1 becomes UINT_MAX, which is above 2.
  if (static_cast<unsigned>(value) > 2)
    throw std::runtime_error("Invlaid RTCP Authentication Protocol: " + std::to_string(value));
  return static_cast<Stack::RTCPAuthenticationMode>(value);
}

}  // namespace

class RTCPController::Impl {
 public:
  explicit Impl(FlowvanePortController& port)
      : mStack(PrepareUDP(port.getProtocolStack())), mSession(std::make_shared<Stack::RTCPSession>(mStack)) {}

  template <typename F>
  auto onStack(F f) {
    // The lambda holds its own shared_ptr copy, so the session outlives the call even if the Impl
    // goes first. RunOnStack hands back whatever f returns.
    std::shared_ptr<Stack::RTCPSession> session = mSession;
    return RunOnStack(mStack, [session, f](Stack::Internal in) { return f(in, *session); });
  }

  Stack::ProtocolStack& mStack;
  std::shared_ptr<Stack::RTCPSession> mSession;
  IPv4Address mRemoteAddress;
  // Ports stay zero until their setters run, and startOutbound uses whatever is stored at that
  // moment.
  std::uint16_t mRemotePort = 0;
  std::uint16_t mLocalPort = 0;
};

RTCPController& RTCPController::Create(FlowvanePortController& port) { return port.createChild<RTCPController>(); }

RTCPController::RTCPController(FlowvanePortController& port)
    : Controller<RTCPController>(port), mImpl(std::make_unique<Impl>(port)) {}

RTCPController::~RTCPController() = default;

void RTCPController::watchRTPSession(RTPController& rtp) {
  std::shared_ptr<Stack::RTPSession> watched = rtp.getRTPSession();
  // Reports read the RTP session's counters on this session's stack thread, and the RTP
  // session stops this one on its own: both must run on one port's thread.
  if (&watched->getProtocolStack() != &mImpl->mStack)
    throw std::runtime_error("RTCPSession: the RTP session must belong to the same port.");
  mImpl->onStack([watched](Stack::Internal, Stack::RTCPSession& s) { s.watchRTPSession(watched); });
}

void RTCPController::setRemoteIP(const std::string& text) { mImpl->mRemoteAddress = IPv4Address::FromString(text); }

// The int is narrowed to 16 bits with no range check, so 70000 is stored as 4464.
void RTCPController::setRemotePort(int port) { mImpl->mRemotePort = static_cast<std::uint16_t>(port); }

void RTCPController::setLocalPort(int port) {
  mImpl->mLocalPort = static_cast<std::uint16_t>(port);
  // Inbound starts on the new port right away, and each later setLocalPort starts it again with
  // its own port.
  startInbound();
}

void RTCPController::startInbound() {
  const int port = mImpl->mLocalPort;
  mImpl->onStack([port](Stack::Internal in, Stack::RTCPSession& s) { s.startInbound(in, port); });
}

void RTCPController::startOutbound() {
  // This runs on the caller's thread with an External tag instead of through onStack, and reads
  // the stored address and ports.
  mImpl->mSession->startOutbound(Stack::External(), mImpl->mRemoteAddress, mImpl->mRemotePort, mImpl->mLocalPort);
}

void RTCPController::setLocalSSRC(long ssrc) {
  // Only the low 32 bits of the long reach the session.
  mImpl->onStack([ssrc](Stack::Internal, Stack::RTCPSession& s) { s.setSSRC(static_cast<std::uint32_t>(ssrc)); });
}

void RTCPController::setPacketizationPeriod(int microseconds) {
  mImpl->onStack([microseconds](Stack::Internal, Stack::RTCPSession& s) {
    s.setInterpacketGap(std::chrono::microseconds(microseconds));
  });
}

void RTCPController::setSessionBandwidth(int bandwidth) {
  mImpl->onStack([bandwidth](Stack::Internal, Stack::RTCPSession& s) { s.setSessionBandwidth(bandwidth); });
}

void RTCPController::setControlTrafficFrag(double fraction) {
  mImpl->onStack([fraction](Stack::Internal, Stack::RTCPSession& s) { s.setControlTrafficFrag(fraction); });
}

void RTCPController::setSDESText(int item, const std::string& text) {
  // The text is captured by reference. onStack waits for the lambda, so the caller's string is
  // still alive when it runs.
  mImpl->onStack([item, &text](Stack::Internal, Stack::RTCPSession& s) { s.setSDESText(item, text); });
}

void RTCPController::setSDESSend(int item, bool on) {
  mImpl->onStack([item, on](Stack::Internal, Stack::RTCPSession& s) { s.setSDESSend(item, on); });
}

void RTCPController::setInboundSecret(const std::string& secret) {
  mImpl->onStack([&secret](Stack::Internal, Stack::RTCPSession& s) { s.setInboundSecret(secret); });
}
void RTCPController::setInboundPad(const std::string& pad) {
  mImpl->onStack([&pad](Stack::Internal, Stack::RTCPSession& s) { s.setInboundPad(pad); });
}
void RTCPController::setOutboundSecret(const std::string& secret) {
  mImpl->onStack([&secret](Stack::Internal, Stack::RTCPSession& s) { s.setOutboundSecret(secret); });
}
void RTCPController::setOutboundPad(const std::string& pad) {
  mImpl->onStack([&pad](Stack::Internal, Stack::RTCPSession& s) { s.setOutboundPad(pad); });
}

void RTCPController::setInboundEncryptionProtocol(RTCP::EncryptionProtocol protocol) {
  // The value is checked on the caller's thread, so an unknown protocol throws before anything is
  // queued.
  const auto mode = CheckedMode(protocol);
  mImpl->onStack([mode](Stack::Internal, Stack::RTCPSession& s) { s.setInboundEncryptionProtocol(mode); });
}
void RTCPController::setOutboundEncryptionProtocol(RTCP::EncryptionProtocol protocol) {
  const auto mode = CheckedMode(protocol);
  mImpl->onStack([mode](Stack::Internal, Stack::RTCPSession& s) { s.setOutboundEncryptionProtocol(mode); });
}
void RTCPController::setInboundAuthenticationProtocol(RTCP::AuthenticationProtocol protocol) {
  const auto mode = CheckedMode(protocol);
  mImpl->onStack([mode](Stack::Internal, Stack::RTCPSession& s) { s.setInboundAuthenticationProtocol(mode); });
}
void RTCPController::setOutboundAuthenticationProtocol(RTCP::AuthenticationProtocol protocol) {
  const auto mode = CheckedMode(protocol);
  mImpl->onStack([mode](Stack::Internal, Stack::RTCPSession& s) { s.setOutboundAuthenticationProtocol(mode); });
}

void RTCPController::setWrongRtcpMacBytes(bool on) {
  mImpl->onStack([on](Stack::Internal, Stack::RTCPSession& s) { s.setForceWrongMac(on); });
}
void RTCPController::setDisableRtcpReports(bool on) {
  mImpl->onStack([on](Stack::Internal, Stack::RTCPSession& s) { s.disableReports(on); });
}
void RTCPController::setEnableRtcpXr(bool on) {
  mImpl->onStack([on](Stack::Internal, Stack::RTCPSession& s) { s.enableXR(on); });
}

// This always throws, and the argument is never used.
void RTCPController::setTimestampUnit(int) { throw std::runtime_error("TimestampUnit is not yet implemented."); }

std::vector<RTCP::InboundResult> RTCPController::getInboundResults() {
  return mImpl->onStack([](Stack::Internal in, Stack::RTCPSession& s) { return s.getInboundResults(in); });
}

RTCP::OutboundResult RTCPController::getOutboundResult() {
  return mImpl->onStack([](Stack::Internal in, Stack::RTCPSession& s) { return s.getOutboundResult(in); });
}

void RTCPController::do_finalize() {
  try {
    // Both steps run in one stack-thread call, with the session stopped before it lets go of the
    // watched RTP session.
    mImpl->onStack([](Stack::Internal in, Stack::RTCPSession& s) {
      s.stop(in);
      s.unwatch();
    });
  } catch (const Stack::Scheduler::Stopped&) {
    // The port's stack is gone already: nothing runs on it any more.
  }
}

}  // namespace Calverin
