/*
 * Authenticates to the peer with PAP. Once started, it sends the configured peer id and password
 * every second until an Ack (code 2) arrives, which moves the link to its network phase. mState is
 * 1 while waiting and 2 when done. Naks are only logged and retries continue.
 */
#include <Calverin/Stack/PPP/PAP.h>

#include <Calverin/LogLimiter.h>
#include <Calverin/Logging/LogHelper.h>
#include <Calverin/Stack/Packet.h>
#include <Calverin/Stack/PPP/PPPLink.h>
#include <Calverin/Stack/Session.h>

#include <chrono>
#include <stdexcept>

namespace Calverin {
namespace Stack {

namespace {

LogLimiter& DecoderLog() {
  static LogLimiter limiter;
  return limiter;
}

// Naks come at the peer's pace, which need not be ours.
LogLimiter& NakLog() {
  static LogLimiter limiter;
  return limiter;
}

// Writes a one-byte length followed by the text; because data is prepended, the text goes in
// first. setLogin keeps both strings within 255 bytes.
void PrependCounted(Packet& packet, const std::string& text) {
  if (!text.empty()) packet.push_front(reinterpret_cast<const std::uint8_t*>(text.data()), text.size());
  *packet.prepend(1) = static_cast<std::uint8_t>(text.size());
}

}  // namespace

void MakePAPRequest(Packet& packet, std::uint8_t id, const std::string& peerId, const std::string& password) {
  // The password is prepended before the peer id, so the id comes first on the wire.
  PrependCounted(packet, password);
  PrependCounted(packet, peerId);
  PrependControlHeader(packet, 1, id);
}

PAP::PAP() = default;

void PAP::setLogin(const std::string& peerId, const std::string& password) {
  if (peerId.size() > 255) throw std::length_error("PAP user name too long");
  if (password.size() > 255) throw std::length_error("PAP password too long");
  mPeerId = peerId;
  mPassword = password;
}

void PAP::start(Internal in, PPPLink& link, Session& session) {
  mState = 1;
  sendConfigureRequest(in, link, session);
}

void PAP::sendConfigureRequest(Internal in, PPPLink& link, Session& session) {
  Packet packet;
  MakePAPRequest(packet, mIdentifier++, mPeerId, mPassword);
  SendPPP(in, session, packet, PPPProtocolId::PAP);
  std::weak_ptr<char> alive = mAlive;
  // The retry lambda holds link and session by reference and checks the mAlive weak pointer so it
  // does nothing after destruction.
  session.schedule_at(
      [this, alive, &link, &session](Internal i) {
        if (!alive.expired() && mState == 1) sendConfigureRequest(i, link, session);
      },
      std::chrono::steady_clock::now() + std::chrono::seconds(1));
}

void PAP::handle(Internal in, PPPLink& link, Session& session, const LCPDecoder& packet) {
  if (!packet.validate("LCP", DecoderLog(), false)) return;
  if (mState != 1) return;
  if (packet.code() == 2) {
    link.startNetworkPhase(in, session);
    mState = 2;
  } else if (packet.code() == 3) {
    if (Logging::Detail::IsAllowed(Logging::WARNING) && NakLog().allow())
      FV_LOG(WARNING) << "PAP: received NAK in response to authentication request.";
  }
}

}  // namespace Stack
}  // namespace Calverin
