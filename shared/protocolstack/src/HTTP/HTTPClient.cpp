/*
 * Runs one HTTP request over a new TCP connection for a client. start asks the TCP layer for a
 * session, opens it, then wraps it in a client-role HTTPSession and calls perform; each step runs
 * as a callback, and the outcome (the session or the exception) reaches the caller's Completion as
 * a future. The callbacks hold only a weak_ptr to the shared Impl, so steps still pending after
 * the client is destroyed do nothing. mState goes from Idle to Connecting to Running, or to
 * Stopped on stop or on any failure, and each step checks it.
 */
#include <Calverin/Stack/HTTPClient.h>

#include <Calverin/Stack/Future.h>
#include <Calverin/Stack/HTTPSession.h>
#include <Calverin/Stack/ProtocolStack.h>
#include <Calverin/Stack/Scheduler.h>
#include <Calverin/Stack/TCPExceptions.h>
#include <Calverin/Stack/TCPProtocol.h>
#include <Calverin/Stack/TCPSession.h>

#include <atomic>
#include <mutex>
#include <stdexcept>

namespace Calverin {
namespace Stack {

namespace {

// Gives the completion a future that rethrows error on get(), so failures reach it the same way
// results do.
template <typename T>
std::future<T> Failed(std::exception_ptr error) {
  std::promise<T> promise;
  promise.set_exception(error);
  return promise.get_future();
}

std::future<std::shared_ptr<HTTPSession>> Ready(std::shared_ptr<HTTPSession> session) {
  std::promise<std::shared_ptr<HTTPSession>> promise;
  promise.set_value(std::move(session));
  return promise.get_future();
}

}  // namespace

// mState is atomic and mSession sits behind mMutex because getState, getHTTPRequestSession and
// getConnectionState read them without an Internal token.
class HTTPClient::Impl : public std::enable_shared_from_this<HTTPClient::Impl> {
 public:
  explicit Impl(TCPProtocol& protocol) : mProtocol(protocol) {}

  const Scheduler& scheduler() const { return mProtocol.mStack.getScheduler(); }

  std::shared_ptr<HTTPSession> session() const {
    std::lock_guard<std::mutex> lock(mMutex);
    return mSession;
  }
  void setSession(std::shared_ptr<HTTPSession> s) {
    std::lock_guard<std::mutex> lock(mMutex);
    mSession = std::move(s);
  }

  // Only an Idle client starts; any other state returns without ever calling done. A local port of
  // 0 is replaced by the next ephemeral port.
  void start(Internal in, const IPAddress& server, std::uint16_t port, const HTTPRequestParams& params,
             TCPOptions options, const Completion& done) {
    if (mState.load() != State::Idle) return;
    mState = State::Connecting;
    if (options.mLocalPort == 0) options.mLocalPort = TCPProtocol::NextEphemeralPort();
    std::weak_ptr<Impl> weak = shared_from_this();
    mProtocol.createSession(in, server, port, options,
                            [weak, params, done](Internal i, std::future<TCPSession&> created) {
                              if (auto self = weak.lock()) self->onCreated(i, std::move(created), params, done);
                            });
  }

  // A stop that came while the TCP session was being created becomes TCPConnectionAborted here;
  // that, or a failure rethrown by created.get(), sets Stopped and fails the completion.
  void onCreated(Internal in, std::future<TCPSession&> created, const HTTPRequestParams& params,
                 const Completion& done) {
    try {
      if (mState.load() == State::Stopped) throw TCPConnectionAborted();
      TCPSession& tcp = created.get();
      std::weak_ptr<Impl> weak = shared_from_this();
      tcp.open(in, [weak, params, done](Internal i, std::future<TCPSession&> opened) {
        if (auto self = weak.lock()) self->onEstablished(i, std::move(opened), params, done);
      });
    } catch (...) {
      mState = State::Stopped;
      done(in, Failed<std::shared_ptr<HTTPSession>>(std::current_exception()));
    }
  }

  // A stop that came during the handshake aborts the fresh connection and fails the completion.
  void onEstablished(Internal in, std::future<TCPSession&> opened, const HTTPRequestParams& params,
                     const Completion& done) {
    try {
      TCPSession& tcp = opened.get();
      if (mState.load() == State::Stopped) {
        tcp.abort(in);
        throw TCPConnectionAborted();
      }
      auto shared = std::static_pointer_cast<TCPSession>(tcp.shared_from_this());
      auto created = std::make_shared<HTTPSession>(in, shared, params.snapshotInterval,
                                                   static_cast<long>(params.snapshotHistoryLength));
      // Stored before perform, so a stop from here on can abort it; the state turns Running and
      // done fires only after perform has returned.
      setSession(created);
      created->perform(in, params);
      mState = State::Running;
      done(in, Ready(created));
    } catch (...) {
      mState = State::Stopped;
      done(in, Failed<std::shared_ptr<HTTPSession>>(std::current_exception()));
    }
  }

  // Idle and Stopped are left alone. While Connecting there is no session yet, and the Stopped
  // state makes the next pending step abort and fail.
  void stop(Internal in) {
    const State state = mState.load();
    if (state != State::Connecting && state != State::Running) return;
    if (auto s = session()) s->abort(in);
    mState = State::Stopped;
  }

  TCPProtocol& mProtocol;
  std::atomic<State> mState{State::Idle};

 private:
  mutable std::mutex mMutex;
  std::shared_ptr<HTTPSession> mSession;
};

HTTPClient::HTTPClient(TCPProtocol& protocol) : mImpl(std::make_shared<Impl>(protocol)) {}
HTTPClient::~HTTPClient() = default;

void HTTPClient::start(Internal in, const IPAddress& server, std::uint16_t port, const HTTPRequestParams& params,
                       const TCPOptions& options, const Completion& done) {
  mImpl->start(in, server, port, params, options, done);
}

std::shared_ptr<HTTPSession> HTTPClient::start(External, const IPAddress& server, std::uint16_t port,
                                               const HTTPRequestParams& params, const TCPOptions& options) {
  std::shared_ptr<Impl> impl = mImpl;
  return AwaitOnStack<std::shared_ptr<HTTPSession>>(
      impl->scheduler(), [impl, server, port, params, options](Internal in, auto done) {
        // A client runs one request: a second start would never complete.
        if (impl->mState.load() != State::Idle) throw std::logic_error("HTTP client already started");
        impl->start(in, server, port, params, options, done);
      });
}

void HTTPClient::stop(Internal in) { mImpl->stop(in); }

// Throws Scheduler::Stopped when the stack no longer runs; otherwise blocks until stop has run on
// the stack thread.
void HTTPClient::stop(External) {
  std::shared_ptr<Impl> impl = mImpl;
  const Scheduler& scheduler = impl->scheduler();
  if (scheduler.stopped()) throw Scheduler::Stopped();
  scheduler.do_dispatch([impl](Internal in) { impl->stop(in); }).get();
}

std::shared_ptr<HTTPSession> HTTPClient::getHTTPRequestSession() const { return mImpl->session(); }

HTTPClient::State HTTPClient::getState() const { return mImpl->mState.load(); }

// Before a session exists, Connecting reads as SYN_SENT, Running as ESTABLISHED, and Idle or
// Stopped as CLOSED.
TCPConnectionState HTTPClient::getConnectionState() const {
  if (auto s = mImpl->session()) return s->getConnectionState();
  switch (mImpl->mState.load()) {
    case State::Connecting: return TCPConnectionState::SYN_SENT;
    case State::Running: return TCPConnectionState::ESTABLISHED;
    default: return TCPConnectionState::CLOSED;
  }
}

// False without a session, true while either timestamp is unset; otherwise the newer must lie
// within window of now: latest at 10 s and window 5 s gives true at 14 s, false at 16 s.
bool HTTPClient::isActive(std::chrono::system_clock::time_point now, std::chrono::seconds window) const {
  const auto s = mImpl->session();
  if (!s) return false;
  const auto sent = s->mLastReadTime;
  const auto received = s->mLastWriteTime;
  if (sent == std::chrono::system_clock::time_point() || received == std::chrono::system_clock::time_point()) return true;
  return now - std::max(sent, received) <= window;
}

}  // namespace Stack
}  // namespace Calverin
