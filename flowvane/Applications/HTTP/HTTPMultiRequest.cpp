/*
 * Takes one client flow through its phases: start asks the TCP protocol for a session, onCreated
 * becomes its listener and opens it, and onOpened wraps the open connection in an
 * HTTPMultiSession, performs the params and hands the session to done. Every asynchronous callback
 * holds only a weak pointer to Impl, so a released request drops late completions without calling
 * done. Phase 4 makes any later completion report TCPConnectionAborted through done; fail, abort
 * before a session exists, and TIME_WAIT all set it. Connection events reach the listener together
 * with the owning request until finalize detaches, which the destructor asserts has happened.
 */
#include "Applications/HTTP/HTTPMultiRequest.h"

#include "Applications/HTTP/HTTPMultiRequestListener.h"
#include "Applications/HTTP/HTTPMultiSession.h"

#include <Calverin/Stack/TCPExceptions.h>
#include <Calverin/Stack/TCPProtocol.h>
#include <Calverin/Stack/TCPSession.h>
#include <Calverin/Stack/TCPSessionListener.h>

#include <cassert>
#include <future>

namespace Calverin {
namespace Stack {

class HTTPMultiRequest::Impl : public TCPSessionListener,
                               public std::enable_shared_from_this<HTTPMultiRequest::Impl> {
 public:
  Impl(HTTPMultiRequest& owner, HTTPMultiRequestListener& listener, TCPProtocol& protocol)
      : mOwner(&owner), mProtocol(protocol), mListener(&listener) {}

  void start(Internal in, const IPAddress& remote, unsigned short port, const HTTPMultiRequestParams& params,
             const TCPOptions& options, Done done) {
    // A call in phase 2, 3 or 4 returns without ever calling done.
    if (mPhase != 0 && mPhase != 1) return;
    mParams = params;
    mOptions = options;
    mPhase = 1;
    // A local port of 0 is replaced here, so getLocalPort reports the port in use even before the
    // connection exists.
    if (mOptions.mLocalPort == 0) mOptions.mLocalPort = TCPProtocol::NextEphemeralPort();
    // If Impl is released before creation completes, the lock fails and done is never called.
    std::weak_ptr<Impl> weak = shared_from_this();
    mProtocol.createSession(in, remote, port, mOptions, [weak, done](Internal i, std::future<TCPSession&> created) {
      if (auto self = weak.lock()) self->onCreated(i, std::move(created), done);
    });
  }

  // Must be called from inside a catch handler, since std::current_exception only yields the
  // exception being handled there; elsewhere done would get a null failure.
  void fail(Internal in, const Done& done) {
    mPhase = 4;
    done(in, nullptr, std::current_exception());
  }

  void onCreated(Internal in, std::future<TCPSession&> created, const Done& done) {
    try {
      // An abort during phase 1 has already set phase 4, so the late session is not used and the
      // throw sends TCPConnectionAborted to done through fail.
      if (mPhase == 4) throw TCPConnectionAborted();
      TCPSession& tcp = created.get();
      mPhase = 2;
      // Holding the TCP session by shared pointer keeps it alive for abort, state and finalize.
      mTCPSession = std::static_pointer_cast<TCPSession>(tcp.shared_from_this());
      // Registered before open, so state changes during the handshake already reach this Impl.
      tcp.addListener(*this);
      std::weak_ptr<Impl> weak = shared_from_this();
      tcp.open(in, [weak, done](Internal i, std::future<TCPSession&> opened) {
        if (auto self = weak.lock()) self->onOpened(i, std::move(opened), done);
      });
    } catch (...) {
      fail(in, done);
    }
  }

  void onOpened(Internal in, std::future<TCPSession&> opened, const Done& done) {
    try {
      if (mPhase == 4) throw TCPConnectionAborted();
      opened.get();
      mSession = std::make_shared<HTTPMultiSession>(in, mTCPSession);
      mSession->perform(in, mParams);
      mPhase = 3;
      done(in, mSession, nullptr);
    } catch (...) {
      fail(in, done);
    }
  }

  // Requires the HTTPMultiRequest to be owned by a shared pointer, as shared_from_this needs one.
  std::shared_ptr<HTTPMultiRequest> owner() const { return mOwner->shared_from_this(); }

  void onStateChanged(Internal in, TCPSession&, TCPConnectionState oldState, TCPConnectionState newState) override {
    // Keeps Impl alive while the listener runs, even if the listener releases the request from
    // inside the callback.
    const std::shared_ptr<Impl> keep = shared_from_this();
    assert(!mFinalized);
    // After TIME_WAIT, abort does nothing and state() reports CLOSED.
    if (newState == TCPConnectionState::TIME_WAIT) mPhase = 4;
    if (mListener) mListener->onStateChanged(in, owner(), oldState, newState);
  }
  void onConnectionResetByPeer(Internal in, TCPSession&) override {
    const std::shared_ptr<Impl> keep = shared_from_this();
    assert(!mFinalized);
    if (mListener) mListener->onConnectionResetByPeer(in, owner());
  }
  void onConnectionAborted(Internal in, TCPSession&) override {
    const std::shared_ptr<Impl> keep = shared_from_this();
    assert(!mFinalized);
    if (mListener) mListener->onConnectionAborted(in, owner());
  }
  void onSegmentSent(Internal in, TCPSession&, std::uint32_t bytes, bool retransmission, TimePoint time) override {
    if (mListener) mListener->onSegmentSent(in, bytes, retransmission, time);
  }
  void onSegmentReceived(Internal in, TCPSession&, std::uint32_t bytes, TimePoint time) override {
    if (mListener) mListener->onSegmentReceived(in, bytes, time);
  }
  void onRoundTripTimeUpdated(Internal in, TCPSession&, std::chrono::nanoseconds rtt, TimePoint time) override {
    if (mListener) mListener->onRoundTripTimeUpdated(in, rtt, time);
  }

  // Before a TCP session exists nothing else would report the abort, so the listener is told here
  // and a pending creation then fails through onCreated. In phase 2 and phase 3 the abort goes to
  // the TCP or HTTP session, whose own events report it.
  void abort(Internal in) {
    switch (mPhase) {
      case 0:
      case 1:
        mPhase = 4;
        if (mListener) mListener->onConnectionAborted(in, owner());
        break;
      case 2:
        mTCPSession->abort(in);
        break;
      case 3:
        mSession->abort(in);
        break;
      default:
        break;
    }
  }

  // Safe to call twice. Removing the TCP listener and clearing mListener stops all forwarding;
  // mFinalized is what the destructor and the event asserts check.
  void finalize(Internal in) {
    if (mFinalized) return;
    if (mTCPSession) mTCPSession->removeListener(*this);
    if (mSession) mSession->finalize(in);
    mListener = nullptr;
    mFinalized = true;
  }

  // In phase 3 the live TCP state is reported. Otherwise phases 1 and 2 map to SYN_SENT, and
  // phases 0 and 4 map to CLOSED.
  TCPConnectionState state() const {
    if (mPhase == 3 && mTCPSession) return mTCPSession->getConnectionState();
    switch (mPhase) {
      case 1:
      case 2: return TCPConnectionState::SYN_SENT;
      case 3: return TCPConnectionState::ESTABLISHED;
      default: return TCPConnectionState::CLOSED;
    }
  }

  HTTPMultiRequest* mOwner;
  TCPProtocol& mProtocol;
  HTTPMultiRequestListener* mListener;
  std::shared_ptr<TCPSession> mTCPSession;
  std::shared_ptr<HTTPMultiSession> mSession;
  HTTPMultiRequestParams mParams;
  TCPOptions mOptions;
  std::int32_t mPhase = 0;
  bool mFinalized = false;
};

HTTPMultiRequest::HTTPMultiRequest(HTTPMultiRequestListener& listener, TCPProtocol& protocol)
    : mImpl(std::make_shared<Impl>(*this, listener, protocol)) {}

// finalize must run before the last shared pointer is released.
HTTPMultiRequest::~HTTPMultiRequest() { assert(mImpl->mFinalized); }

void HTTPMultiRequest::start(Internal in, const IPAddress& remote, unsigned short port,
                             const HTTPMultiRequestParams& params, const TCPOptions& options, Done done) {
  mImpl->start(in, remote, port, params, options, std::move(done));
}

void HTTPMultiRequest::abort(Internal in) { mImpl->abort(in); }
void HTTPMultiRequest::finalize(Internal in) { mImpl->finalize(in); }
const HTTPMultiRequestParams& HTTPMultiRequest::getParams() const { return mImpl->mParams; }
std::shared_ptr<HTTPMultiSession> HTTPMultiRequest::getSession() const { return mImpl->mSession; }
unsigned short HTTPMultiRequest::getLocalPort() const { return mImpl->mOptions.mLocalPort; }
TCPConnectionState HTTPMultiRequest::getConnectionState() const { return mImpl->state(); }

// True only for a connected flow whose session has been quiet for at least timeout.
bool HTTPMultiRequest::isDying(TimePoint now, std::chrono::seconds timeout) const {
  return mImpl->mPhase == 3 && mImpl->mSession && mImpl->mSession->isQuiet(now, timeout);
}

}  // namespace Stack
}  // namespace Calverin
