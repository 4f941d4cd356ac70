/*
 * Keeps the HTTP sessions that a TCP server socket accepts. start binds the listening port; stop
 * unbinds it and aborts every session. onSessionCreated wraps each new connection in a server-role
 * HTTPSession held in mSessions until it removes itself or a sweep drops it once ended. The
 * External forms run the Internal ones on the stack thread and wait.
 */
#include <Calverin/Stack/HTTPServer.h>

#include <Calverin/Stack/HTTPSession.h>
#include <Calverin/Stack/ProtocolStack.h>
#include <Calverin/Stack/TCPDecoder.h>
#include <Calverin/Stack/TCPProtocol.h>
#include <Calverin/Stack/TCPSession.h>

#include <cassert>
#include <future>

namespace Calverin {
namespace Stack {

namespace {

// Throws Scheduler::Stopped when the stack no longer runs, else blocks until f has run on the
// stack thread.
template <typename F>
void OnStackAndWait(TCPProtocol& protocol, F f) {
  const Scheduler& scheduler = protocol.mStack.getScheduler();
  if (scheduler.stopped()) throw Scheduler::Stopped();
  scheduler.do_dispatch(std::move(f)).get();
}

bool Ended(const HTTPSession& session) {
  const TCPConnectionState state = session.getConnectionState();
  return state == TCPConnectionState::CLOSED || state == TCPConnectionState::TIME_WAIT;
}

}  // namespace

HTTPServer::HTTPServer(Internal in, TCPProtocol& protocol) : TCPServerSocket(in, protocol) {}
HTTPServer::HTTPServer(External out, TCPProtocol& protocol) : TCPServerSocket(out, protocol) {}

// The owner must call stop before destroying the server.
HTTPServer::~HTTPServer() { assert(mState == State::Stopped); }

void HTTPServer::start(Internal in, const TCPOptions& options) {
  // A running server asked for another port gives up the one it holds first, so that
  // no registration outlives it.
  if (mState == State::Running && options.mLocalPort != mOptions.mLocalPort) unbind(in);
  bind(in, options);
  mState = State::Running;
}

void HTTPServer::start(External, const TCPOptions& options) {
  OnStackAndWait(mProtocol, [this, options](Internal in) { start(in, options); });
}

// Swapping first means each abort's removeSession finds nothing to erase and the loop never walks
// a set being changed; the local set keeps every session alive until the loop ends.
void HTTPServer::stop(Internal in) {
  if (mState == State::Stopped) return;
  unbind(in);
  std::set<std::shared_ptr<HTTPSession>> sessions;
  sessions.swap(mSessions);
  for (const auto& session : sessions) session->abort(in);
  mState = State::Stopped;
}

void HTTPServer::stop(External) {
  OnStackAndWait(mProtocol, [this](Internal in) { stop(in); });
}

// Sessions not in the set, like those stop aborts, are ignored; the queued task's copy of the
// pointer keeps the session alive until it runs.
void HTTPServer::removeSession(Internal, std::shared_ptr<HTTPSession> session) {
  if (!mSessions.erase(session)) return;
  // A session aborts itself from within its connection's receive path, which goes on using
  // the session after the call: it is let go on a later turn.
  mProtocol.mStack.getScheduler().dispatchImpl([session](Internal) {});
}

void HTTPServer::dropEndedSessions(Internal) {
  for (auto it = mSessions.begin(); it != mSessions.end();) {
    if (Ended(**it))
      it = mSessions.erase(it);
    else
      ++it;
  }
}

// Below SweepEachBelow every creation sweeps (CLOSED and TIME_WAIT count as ended); at or above
// it, a sweep leaving 300 sessions sets the next at 600.
void HTTPServer::onSessionCreated(Internal in, std::shared_ptr<TCPSession> tcp, const TCPDecoder& segment) {
  if (mSessions.size() < SweepEachBelow || mSessions.size() >= mSweepAt) {
    dropEndedSessions(in);
    mSweepAt = 2 * mSessions.size();
  }
  auto session = std::make_shared<HTTPSession>(in, *this, tcp);
  tcp->setDataSource(in, session.get());
  mSessions.insert(session);
  const HTTPDecoder decoder{segment.getPayloadData(), segment.getPayloadLength(), segment.getTime()};
  if (mNotifySessionCreated) mNotifySessionCreated(in, *session, decoder);
}

}  // namespace Stack
}  // namespace Calverin
