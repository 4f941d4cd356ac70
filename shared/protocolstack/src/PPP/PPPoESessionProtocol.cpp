/*
 * Receives PPPoE session-stage frames from Ethernet and hands their payload to the PPP protocol of
 * the single PPPoE session this protocol owns. openSession creates that session once discovery has
 * granted an id. do_pop validates each frame, checks that it belongs to that session and strips
 * the PPPoE header before passing the rest up with the original receive time.
 */
#include <Calverin/Stack/PPP/PPPoESessionProtocol.h>

#include <Calverin/LogLimiter.h>
#include <Calverin/Logging/LogHelper.h>
#include <Calverin/Stack/EthernetProtocol.h>
#include <Calverin/Stack/PPP/PPPProtocol.h>
#include <Calverin/Stack/PPP/PPPoEFrames.h>
#include <Calverin/Stack/PPP/PPPoESession.h>
#include <Calverin/Stack/ReceivedBytes.h>

#include <stdexcept>

namespace Calverin {
namespace Stack {

namespace {

// The line is wrapped in a callable, so the message is built only when the shared limiter lets it
// through.
template <typename Line>
void Warn(Line line) {
  if (Logging::Detail::IsAllowed(Logging::WARNING) && PPPoESessionProtocol::GetValidationLog().allow()) line();
}

}  // namespace

LogLimiter& PPPoESessionProtocol::GetValidationLog() {
  static LogLimiter limiter;
  return limiter;
}

PPPoESessionProtocol::PPPoESessionProtocol(Internal, EthernetProtocol& ethernet)
    : Protocol(ethernet.mStack, [this](Internal i, Session& s, const ReceivedData& d) { do_pop(i, s, d); }),
      mLLP(ethernet) {}

PPPoESessionProtocol::~PPPoESessionProtocol() = default;

Protocol& PPPoESessionProtocol::getLLP() { return mLLP; }
const Protocol& PPPoESessionProtocol::getLLP() const { return mLLP; }

// One session per protocol: a second call throws while a session is held.
PPPoESession& PPPoESessionProtocol::openSession(Internal in, PPPProtocol& ppp, Session& ethernetSession,
                                                std::uint16_t sessionId) {
  if (mSession) throw std::runtime_error("PPPoESession already exists");
  mSessionId = sessionId;
  mSession = std::make_shared<PPPoESession>(in, ppp, *this, ethernetSession, sessionId);
  return *mSession;
}

void PPPoESessionProtocol::do_pop(Internal in, Session& session, const ReceivedData& received) {
  const ReceivedBytes& bytes = GetReceivedBytes(received);
  const PPPoEDiscoveryDecoder frame{bytes.data, bytes.length};
  PPPoEValidationResult result = ValidatePPPoEHeader(frame);
  // Ids 0 and 0xFFFF are refused on session frames, so an otherwise valid frame with id 0 is
  // logged as BadSessionId.
  if (result == PPPoEValidationResult::Ok && (frame.sessionId() == 0 || frame.sessionId() == 0xFFFF))
    result = PPPoEValidationResult::BadSessionId;
  if (result != PPPoEValidationResult::Ok) {
    Warn([&] { FV_LOG(WARNING) << "PPPoESessionProtocol: validation failed: " << result; });
    return;
  }
  if (!mSession) {
    Warn([] { FV_LOG(WARNING) << "PPPoESessionProtocol::do_pop: session is null."; });
    return;
  }
  // Only the access concentrator of the session, with the session's id, speaks on it.
  if (mSession->getStatus() == Session::Status::Closed || &session != mSession->getEthernetSession() ||
      frame.sessionId() != mSessionId) {
    Warn([] { FV_LOG(WARNING) << "PPPoESessionProtocol: dropped a frame of another sender or session."; });
    return;
  }
  // The payload starts right after the header and keeps the frame's receive time.
  const ReceivedBytes payload(bytes.data + kPPPoEHeaderLength, bytes.length - kPPPoEHeaderLength,
                              bytes.receiveTime);
  // The PPPoE session itself is handed up as the session, so replies pushed on it get the PPPoE
  // header.
  mSession->getPPPProtocol().mPopFunction(in, *mSession, payload);
}

}  // namespace Stack
}  // namespace Calverin
