/*
 * Drives PPPoE discovery for one session. openSession broadcasts PADI, retried every mTimeout up
 * to mMaxTries times. A PADO offering the wanted service name stores its cookie and sends PADR to
 * that sender, retried the same way, and a matching PADS opens the Ethernet and PPPoE sessions and
 * reports the session through the stored callback. mState decides which frames are accepted and
 * which retry timers still act, and mReported makes late offers and confirmations be discarded
 * once a result is reported. terminateSession later sends PADT through the session's close
 * procedure.
 */
#include <Calverin/Stack/PPP/PPPoEDiscoveryProtocol.h>

#include <Calverin/LogLimiter.h>
#include <Calverin/Logging/LogHelper.h>
#include <Calverin/Logging/LogText.h>
#include <Calverin/Stack/EtherType.h>
#include <Calverin/Stack/EthernetProtocol.h>
#include <Calverin/Stack/EthernetSession.h>
#include <Calverin/Stack/Future.h>
#include <Calverin/Stack/HexString.h>
#include <Calverin/Stack/Packet.h>
#include <Calverin/Stack/PPP/PPPLink.h>
#include <Calverin/Stack/PPP/PPPoESession.h>
#include <Calverin/Stack/PPP/PPPoESessionProtocol.h>
#include <Calverin/Stack/ProtocolStack.h>
#include <Calverin/Stack/ReceivedBytes.h>

namespace Calverin {
namespace Stack {

namespace {

// Views a tag value as text for logging. The value is not null-terminated, so its length bounds
// the copy.
std::string Text(const PPPoETag& tag) { return std::string(reinterpret_cast<const char*>(tag.value), tag.length); }

// Discarded frames come from the wire, possibly at line rate: their lines are capped.
bool WarnDiscard() {
  return Logging::Detail::IsAllowed(Logging::WARNING) && PPPoEDiscoveryProtocol::GetDiscardLog().allow();
}

}  // namespace

// Shared by every instance and by WarnDiscard, so all discard and validation warnings count
// against one limit.
LogLimiter& PPPoEDiscoveryProtocol::GetDiscardLog() {
  static LogLimiter limiter;
  return limiter;
}

// Looks up the session protocol under the PPPoE session EtherType and the PPP link under key 0
// before creating either, so several discovery protocols in one stack reuse the same pair. A newly
// made session protocol is also registered with Ethernet so that session frames reach it.
PPPoEDiscoveryProtocol::PPPoEDiscoveryProtocol(Internal in, EthernetProtocol& ethernet)
    : Protocol(ethernet.mStack, [this](Internal i, Session& s, const ReceivedData& d) { do_pop(i, s, d); }),
      mLLP(ethernet) {
  const unsigned int sessionKey = EtherType::PPPoESession().getValue();
  mSessionProtocol = dynamic_cast<PPPoESessionProtocol*>(mStack.findRegistered<EthernetProtocol>(sessionKey));
  if (!mSessionProtocol) {
    auto made = std::make_shared<PPPoESessionProtocol>(in, ethernet);
    ethernet.registerProtocol(in, EtherType::PPPoESession(), *made);
    mSessionProtocol = made.get();
    mStack.enter<EthernetProtocol>(std::move(made), sessionKey);
  }
  mPPPProtocol = dynamic_cast<PPPLink*>(mStack.findRegistered<PPPoESessionProtocol>(0));
  if (!mPPPProtocol) {
    auto made = std::make_shared<PPPLink>(in, *mSessionProtocol);
    mPPPProtocol = made.get();
    mStack.enter<PPPoESessionProtocol>(std::move(made), 0);
  }
}

PPPoEDiscoveryProtocol::~PPPoEDiscoveryProtocol() = default;

Protocol& PPPoEDiscoveryProtocol::getLLP() { return mLLP; }
const Protocol& PPPoEDiscoveryProtocol::getLLP() const { return mLLP; }

// Values outside the enumeration print with their number, for example State(7).
std::string PPPoEDiscoveryProtocol::to_string(State state) {
  switch (state) {
    case State::Initial: return "Initial";
    case State::DiscoveryInitiationSent: return "DiscoveryInitiationSent";
    case State::DiscoveryRequestSent: return "DiscoveryRequestSent";
    case State::SessionActive: return "SessionActive";
    case State::Terminated: return "Terminated";
  }
  return "State(" + std::to_string(static_cast<int>(state)) + ")";
}

// Only one discovery runs per instance. Any state other than Initial, including Terminated, is
// answered with AlreadyStarted and leaves the running attempt untouched.
void PPPoEDiscoveryProtocol::openSession(Internal in, const std::string& serviceName, SessionCallback callback) {
  if (mState.load() != State::Initial) {
    callback(in, MakeExceptionalFuture<PPPoESession&>(std::make_exception_ptr(AlreadyStarted())));
    return;
  }
  mServiceName = serviceName;
  mCallback = std::move(callback);
  mState.store(State::DiscoveryInitiationSent);
  sendDiscoveryInitiation(in, 0);
}

// The callback is moved out before it runs, so it is called at most once even if it reenters.
// mReported is set even when no callback remains.
void PPPoEDiscoveryProtocol::complete(Internal in, std::future<PPPoESession&> outcome) {
  mReported = true;
  SessionCallback callback;
  callback.swap(mCallback);
  if (callback) callback(in, std::move(outcome));
}

void PPPoEDiscoveryProtocol::sendBroadcast(Internal in, Packet& packet) { mLLP.sendBroadcast(in, packet, *this); }

// attempt counts from 0: with mMaxTries 3, attempts 0, 1 and 2 send PADI and attempt 3 reports
// DiscoveryTimeout. The retry acts only while the state is still DiscoveryInitiationSent, so an
// accepted PADO cancels it.
void PPPoEDiscoveryProtocol::sendDiscoveryInitiation(Internal in, int attempt) {
  if (attempt >= mMaxTries) {
    FV_LOG(WARNING) << "PPPoE Active Discovery Inititation timed out.";
    complete(in, MakeExceptionalFuture<PPPoESession&>(std::make_exception_ptr(DiscoveryTimeout())));
    return;
  }
  FV_LOG(INFO) << "Sending PPPoE Active Discovery Initiation (" << attempt + 1 << "/" << mMaxTries << ")";
  Packet packet;
  MakePPPoEDiscoveryInitiation(packet, mServiceName);
  sendBroadcast(in, packet);
  mState.store(State::DiscoveryInitiationSent);
  std::weak_ptr<char> alive = mAlive;
  mStack.getScheduler().schedule_at(
      [this, alive, attempt](Internal i) {
        if (!alive.expired() && mState.load() == State::DiscoveryInitiationSent)
          sendDiscoveryInitiation(i, attempt + 1);
      },
      std::chrono::steady_clock::now() + mTimeout);
}

// Unlike PADI, PADR is pushed on the session the PADO came from, so it reaches only that access
// concentrator. Its retries are scheduled on that session and stop once a PADS moves the state out
// of DiscoveryRequestSent.
void PPPoEDiscoveryProtocol::sendDiscoveryRequest(Internal in, Session& session, int attempt) {
  if (attempt >= mMaxTries) {
    FV_LOG(WARNING) << "PPPoE Active Discovery Request timed out.";
    complete(in, MakeExceptionalFuture<PPPoESession&>(std::make_exception_ptr(DiscoveryTimeout())));
    return;
  }
  FV_LOG(TRACE) << "Sending PPPoE Active Discovery Request (" << attempt + 1 << "/" << mMaxTries << ")"
                << " mACCookie=" << ToHexString(mACCookie.data(), mACCookie.size())
                << " mACCookie.size=DynamicBuffer(" << mACCookie.size() << ")";
  Packet packet;
  MakePPPoEDiscoveryRequest(packet, mServiceName, mACCookie);
  session.push(in, packet);
  std::weak_ptr<char> alive = mAlive;
  session.schedule_at(
      [this, alive, &session, attempt](Internal i) {
        if (!alive.expired() && mState.load() == State::DiscoveryRequestSent)
          sendDiscoveryRequest(i, session, attempt + 1);
      },
      std::chrono::steady_clock::now() + mTimeout);
}

// A session id of 0xFFFF is always refused, and a nonzero id is allowed only with PADS or PADT;
// for example, a PADO with id 5 is logged as BadSessionId and dropped. Other codes are ignored
// silently.
void PPPoEDiscoveryProtocol::do_pop(Internal in, Session& session, const ReceivedData& received) {
  const ReceivedBytes& bytes = GetReceivedBytes(received);
  const PPPoEDiscoveryDecoder frame{bytes.data, bytes.length};
  PPPoEValidationResult result = ValidatePPPoEHeader(frame);
  if (result == PPPoEValidationResult::Ok) {
    const bool sessionCode = frame.code() == PPPoECode::PADS || frame.code() == PPPoECode::PADT;
    if (frame.sessionId() == 0xFFFF || (frame.sessionId() != 0 && !sessionCode))
      result = PPPoEValidationResult::BadSessionId;
  }
  if (result != PPPoEValidationResult::Ok) {
    if (Logging::Detail::IsAllowed(Logging::ERROR) && GetDiscardLog().allow())
      FV_LOG(ERROR) << "Validation for PPPoE Discovery Packet failed. Error: " << result;
    return;
  }
  switch (frame.code()) {
    case PPPoECode::PADO: return handlePADO(in, session, frame);
    case PPPoECode::PADS: return handlePADS(in, session, frame);
    case PPPoECode::PADT: return handlePADT(in, session, frame);
    default: return;
  }
}

// Accepts only the first usable offer: the state change at the end makes later PADOs fail this
// check.
void PPPoEDiscoveryProtocol::handlePADO(Internal in, Session& session, const PPPoEDiscoveryDecoder& frame) {
  if (mState.load() != State::DiscoveryInitiationSent || mReported) {
    if (WarnDiscard())
      FV_LOG(WARNING) << "PPPoE: Discarding Active Discovery Offer. mState=" << to_string(mState.load())
                      << (mReported ? " (discovery already timed out)" : "");
    return;
  }
  PPPoETag tag{nullptr, 0};
  if (!FindPPPoETag(frame, PPPoETagType::ServiceName, tag)) {
    if (WarnDiscard()) FV_LOG(WARNING) << "Discarding Active Discovery Offer without service-name tag.";
    return;
  }
  // This check accepts any ServiceName tag that matches, while the log line shows only the first
  // one found above.
  if (!OffersPPPoEService(frame, mServiceName)) {
    if (WarnDiscard())
      FV_LOG(WARNING) << "Discarding Active Discovery Offer with unexpected service-name tag."
                      << " Got: \"" << Logging::LogText(Text(tag)) << "\"."
                      << " Excpected: \"" << Logging::LogText(mServiceName) << "\".";
    return;
  }
  PPPoETag cookie{nullptr, 0};
  // Without an AC-Cookie tag, mACCookie keeps its current content and the request still goes out.
  if (FindPPPoETag(frame, PPPoETagType::AC_Cookie, cookie)) {
    mACCookie = cookie.bytes();
    FV_LOG(TRACE) << "Got cookie: " << ToHexString(mACCookie.data(), mACCookie.size());
  } else {
    FV_LOG(CRITICAL) << "Got no cookie :(";
  }
  // The sender's session is kept weakly, so PADS and PADT can be matched against it without
  // keeping it alive.
  mDiscoverySession = session.weak_from_this();
  mState.store(State::DiscoveryRequestSent);
  sendDiscoveryRequest(in, session, 0);
}

void PPPoEDiscoveryProtocol::handlePADS(Internal in, Session& session, const PPPoEDiscoveryDecoder& frame) {
  if (mState.load() != State::DiscoveryRequestSent || mReported) {
    if (WarnDiscard())
      FV_LOG(WARNING) << "PPPoE: Discarding Active Discovery Session-confirmation packet inside state "
                      << to_string(mState.load()) << (mReported ? " (discovery already timed out)" : "");
    return;
  }
  // A PADS from any session other than the one that sent the accepted PADO is dropped. If that
  // session is gone, lock gives null and every PADS is dropped.
  if (&session != mDiscoverySession.lock().get()) {
    if (WarnDiscard()) FV_LOG(WARNING) << "PPPoE: Discarding PADS from another access concentrator.";
    return;
  }
  // A zero session id means refusal. The frame is only logged, the state stays
  // DiscoveryRequestSent and the PADR retries continue until timeout.
  if (frame.sessionId() == 0) {
    PPPoETag error{nullptr, 0};
    if (!WarnDiscard()) return;
    if (!FindPPPoETag(frame, PPPoETagType::ServiceNameError, error)) {
      FV_LOG(WARNING) << "PPPoE: Received PADS with session id zero.";
    } else if (error.length) {
      FV_LOG(WARNING) << "PPPoE: Received BadServiceName error. Message: " << Logging::LogText(Text(error));
    } else {
      FV_LOG(WARNING) << "PPPoE: Received BadServiceName error.";
    }
    return;
  }
  PPPoETag tag{nullptr, 0};
  if (!FindPPPoETag(frame, PPPoETagType::ServiceName, tag)) {
    if (WarnDiscard()) FV_LOG(WARNING) << "PPPoE: Discarding PADS without service-name tag.";
    return;
  }
  if (!OffersPPPoEService(frame, mServiceName)) {
    if (WarnDiscard())
      FV_LOG(WARNING) << "PPPoE: Discarding PADS with unexpected service name. Got: \""
                      << Logging::LogText(Text(tag)) << "\" Expected: \"" << Logging::LogText(mServiceName) << "\"";
    return;
  }
  // The state changes first, so the pending PADR retry stops. The data path then opens a second
  // Ethernet session to the peer MAC, with the session protocol as its upper layer, and binds a
  // PPPoE session with the granted id to the PPP link.
  mState.store(State::SessionActive);
  // The cast assumes that the discovery session is an EthernetSession.
  const MACAddress peer = static_cast<EthernetSession&>(session).getConfig().remoteMAC;
  Session& ethernet = mLLP.openSession(in, *mSessionProtocol, peer);
  PPPoESession& opened = mSessionProtocol->openSession(in, *mPPPProtocol, ethernet, frame.sessionId());
  // Only a weak reference is kept, so the session's owners decide its lifetime and
  // terminateSession can tell when it is gone.
  mSession = std::static_pointer_cast<PPPoESession>(opened.shared_from_this());
  complete(in, MakeReadyReferenceFuture(opened));
}

void PPPoEDiscoveryProtocol::handlePADT(Internal, Session& session, const PPPoEDiscoveryDecoder& frame) {
  // Only the session's own access concentrator ends it, and only with the session's id.
  const auto opened = mSession.lock();
  if (!opened || &session != mDiscoverySession.lock().get() || frame.sessionId() != opened->getSessionId()) {
    if (WarnDiscard()) FV_LOG(WARNING) << "PPPoE: Discarding PADT of another sender or session.";
    return;
  }
  // Only the state changes here; the PPPoE session itself is not closed.
  mState.store(State::Terminated);
}

// Closing takes two steps: the installed close function runs sendTerminate when the session's
// close procedure reaches it, and the alive guard skips that call if this protocol has already
// been destroyed.
void PPPoEDiscoveryProtocol::terminateSession(Internal in) {
  const auto opened = mSession.lock();
  if (!opened) {
    FV_LOG(WARNING) << "PPPoE Terminate: PPPoE session already destroyed.";
    return;
  }
  opened->setCloseFunction([this, alive = std::weak_ptr<char>(mAlive)](Internal i, Function<void(Internal)> done) {
    if (!alive.expired()) sendTerminate(i, done);
  });
  FV_LOG(TRACE) << "PPPoE Session: start close procedure.";
  opened->close(in, [](Internal) { FV_LOG(TRACE) << "PPPoE Session: close completed."; });
}

// PADT carries the session id and goes out on the discovery session, which is then closed. The
// state becomes Terminated before done lets the close finish.
void PPPoEDiscoveryProtocol::sendTerminate(Internal in, Function<void(Internal)> done) {
  const auto discovery = mDiscoverySession.lock();
  const auto opened = mSession.lock();
  if (!discovery || !opened) return;
  FV_LOG(TRACE) << "PPPoE Session: higher layer sessions are closed => sending PPPoE terminate now.";
  Packet packet;
  MakePPPoEDiscoveryTerminate(packet, opened->getSessionId());
  discovery->push(in, packet);
  discovery->close(in);
  mState.store(State::Terminated);
  done(in);
}

}  // namespace Stack
}  // namespace Calverin
