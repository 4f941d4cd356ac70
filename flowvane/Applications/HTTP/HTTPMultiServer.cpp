/*
 * Serves multi-flow clients on a bound port. Each accepted connection becomes an HTTPMultiSession,
 * keyed by its TCPSession pointer, and the server listens to that session and to socket events.
 * Every event is counted into the snapshot interval holding its time, which mClock.at returns
 * while calling closeInterval for each interval it ends. start binds, starts the clock and begins
 * a once-a-second loop that aborts quiet sessions; stop unbinds, aborts everything and marks the
 * last snapshot finished. Sessions leave only through removeSession, which detaches, finalizes and
 * defers the final release to a later scheduler turn.
 */
#include "Applications/HTTP/HTTPMultiServer.h"

#include "Applications/HTTP/HTTPMultiSession.h"

#include <Calverin/Controllers/RunOnStack.h>
#include <Calverin/Time/Nanoseconds.h>
#include <Calverin/Stack/ProtocolStack.h>
#include <Calverin/Stack/TCPProtocol.h>
#include <Calverin/Stack/TCPSession.h>

#include <cassert>

namespace Calverin {
namespace Stack {

namespace {

// At an interval's close, a session counts as alive if it was active within the last 60 seconds.
constexpr std::chrono::seconds kLiveWindow{60};

std::int64_t Ns(std::chrono::system_clock::time_point t) { return NanosSinceEpoch(t); }

}  // namespace

HTTPMultiServer::HTTPMultiServer(Internal in, TCPProtocol& protocol) : TCPServerSocket(in, protocol) {}
HTTPMultiServer::HTTPMultiServer(External out, TCPProtocol& protocol) : TCPServerSocket(out, protocol) {}

HTTPMultiServer::~HTTPMultiServer() { assert(mState == HTTPMultiServerStatus::Stopped); }

// bind comes first, so a taken port throws while the state is still Stopped and before the check
// loop starts.
void HTTPMultiServer::start(Internal in, const HTTPMultiServerParams& params) {
  mParams = params;
  bind(in, mParams.mTCPOptions);
  const HTTPMultiSnapshot& first = mClock.start(std::chrono::system_clock::now(),
                                                mParams.mTCPOptions.mSnapshotIntervalDuration);
  if (mListener) mListener->onInitialSnapshotCreated(in, first);
  mState = HTTPMultiServerStatus::Running;
  // An earlier run's check loop compares its saved run number with mRun and stops, so only this
  // run's loop goes on.
  ++mRun;
  checkDeadSessions(in);
}

void HTTPMultiServer::start(External, const HTTPMultiServerParams& params) {
  // The task captures this, so the server must outlive it.
  RunOnStack(mProtocol.mStack, [this, params](Internal in) { start(in, params); });
}

void HTTPMultiServer::stop(Internal in) {
  if (mState != HTTPMultiServerStatus::Running) return;
  unbind(in);
  mState = HTTPMultiServerStatus::Stopped;
  // The keys are copied first because abort and onConnectionAborted erase map entries, which would
  // break a live iteration. Keys removed meanwhile are skipped.
  std::vector<TCPSession*> open;
  for (const auto& entry : mSessions) open.push_back(entry.first);
  for (TCPSession* tcp : open) {
    const auto it = mSessions.find(tcp);
    if (it == mSessions.end()) continue;
    const std::shared_ptr<HTTPMultiSession> session = it->second;
    session->abort(in);
    // A connection that had ended already reports no abort; it is let go all the same.
    if (mSessions.count(tcp)) onConnectionAborted(in, *tcp);
  }
  // The snapshot for the stop time is marked as the last one.
  snapshot(in, std::chrono::system_clock::now()).mFinished = 1;
}

void HTTPMultiServer::stop(External) {
  RunOnStack(mProtocol.mStack, [this](Internal in) { stop(in); });
}

void HTTPMultiServer::triggerSnapshotCreation(Internal in, std::chrono::system_clock::time_point t) {
  if (mClock.isValid()) snapshot(in, t);
}

HTTPMultiSnapshot& HTTPMultiServer::snapshot(Internal in, TimePoint t) {
  // closeInterval is passed to the clock as the callback that completes an interval, given its
  // closing time in nanoseconds.
  return mClock.at(t, [this, in](HTTPMultiSnapshot& s, std::int64_t closeTime) { closeInterval(in, s, closeTime); });
}

// Gauges are recounted from zero at each close. States whose index is not below StateCount are
// left out. mTCPSessions counts every session in the protocol's map, including ones not tracked
// here.
void HTTPMultiServer::closeInterval(Internal in, HTTPMultiSnapshot& s, std::int64_t t) {
  // t is nanoseconds since the epoch; for example, 1500000000 becomes a time point 1.5 s after the
  // epoch.
  const TimePoint at{std::chrono::duration_cast<TimePoint::duration>(std::chrono::nanoseconds(t))};
  s.mConnectionsAlive = 0;
  s.mStates.fill(0);
  for (const auto& entry : mSessions) {
    if (!entry.second->isQuiet(at, kLiveWindow)) ++s.mConnectionsAlive;
    const auto state = static_cast<std::size_t>(entry.second->getConnectionState());
    if (state < HTTPMultiSnapshot::StateCount) ++s.mStates[state];
  }
  s.mTCPSessions = static_cast<std::uint32_t>(mProtocol.getSessionMap().size());
  if (mListener) mListener->onSnapshotCompleted(in, s);
}

void HTTPMultiServer::onSessionCreated(Internal in, std::shared_ptr<TCPSession> tcp, const TCPDecoder&) {
  // A second notice for the same TCPSession is ignored, so one connection never gets two HTTP
  // sessions.
  if (mSessions.count(tcp.get())) return;
  auto session = std::make_shared<HTTPMultiSession>(in, tcp);
  tcp->addListener(*this);
  session->setListener(in, this);
  mSessions.emplace(tcp.get(), std::move(session));
}

// After removeListener no more events arrive, so each connection is counted as finished, failed,
// reset or aborted at most once.
void HTTPMultiServer::removeSession(Internal in, TCPSession& tcp) {
  const auto it = mSessions.find(&tcp);
  if (it == mSessions.end()) return;
  tcp.removeListener(*this);
  std::shared_ptr<HTTPMultiSession> session = it->second;
  session->finalize(in);
  mSessions.erase(it);
  // The connection may still be calling the session: it goes on a later turn.
  mProtocol.mStack.getScheduler().dispatchImpl([session](Internal) {});
}

void HTTPMultiServer::onStateChanged(Internal in, TCPSession& tcp, TCPConnectionState oldState,
                                     TCPConnectionState newState) {
  // The snapshot is fetched before the equality check, so even a no-change report advances the
  // clock.
  HTTPMultiSnapshot& s = snapshot(in, std::chrono::system_clock::now());
  if (oldState == newState) return;
  // SYN_RECEIVED to CLOSED counts as failed rather than finished, because the else-if chain checks
  // it before the general TIME_WAIT/CLOSED case.
  if (oldState == TCPConnectionState::LISTEN && newState == TCPConnectionState::SYN_RECEIVED) {
    ++s.mConnectionAttempts;
  } else if (oldState == TCPConnectionState::SYN_RECEIVED && newState == TCPConnectionState::ESTABLISHED) {
    ++s.mConnectionsEstablished;
  } else if (oldState == TCPConnectionState::SYN_RECEIVED && newState == TCPConnectionState::CLOSED) {
    ++s.mConnectionsFailed;
    removeSession(in, tcp);
  } else if (newState == TCPConnectionState::TIME_WAIT || newState == TCPConnectionState::CLOSED) {
    ++s.mConnectionsFinished;
    removeSession(in, tcp);
  }
}

void HTTPMultiServer::onConnectionResetByPeer(Internal in, TCPSession& tcp) {
  // Reports for connections already removed are ignored and not counted.
  if (!mSessions.count(&tcp)) return;
  ++snapshot(in, std::chrono::system_clock::now()).mConnectionsReset;
  removeSession(in, tcp);
}

void HTTPMultiServer::onConnectionAborted(Internal in, TCPSession& tcp) {
  if (!mSessions.count(&tcp)) return;
  ++snapshot(in, std::chrono::system_clock::now()).mConnectionsAborted;
  removeSession(in, tcp);
}

void HTTPMultiServer::onSocketWrite(Internal in, TCPSocketImpl&, const std::uint8_t*, std::size_t bytes,
                                    TimePoint time) {
  // Bytes go into the interval of the event's own time, not the current time.
  snapshot(in, time).mRxPayload.add(static_cast<std::int64_t>(bytes), Ns(time));
}

void HTTPMultiServer::onSocketRead(Internal in, TCPSocketImpl&, const std::uint8_t*, std::size_t bytes,
                                   TimePoint time) {
  snapshot(in, time).mTxPayload.add(static_cast<std::int64_t>(bytes), Ns(time));
}

void HTTPMultiServer::onSegmentSent(Internal in, TCPSession&, std::uint32_t bytes, bool retransmission,
                                    TimePoint time) {
  HTTPMultiSnapshot& s = snapshot(in, time);
  s.mTxSegments.add(bytes, Ns(time));
  if (retransmission) ++s.mRetransmissions;
}

void HTTPMultiServer::onSegmentReceived(Internal in, TCPSession&, std::uint32_t bytes, TimePoint time) {
  snapshot(in, time).mRxSegments.add(bytes, Ns(time));
}

void HTTPMultiServer::onRoundTripTimeUpdated(Internal in, TCPSession&, std::chrono::nanoseconds rtt,
                                             TimePoint time) {
  snapshot(in, time).addRoundTripTime(rtt.count());
}

void HTTPMultiServer::checkDeadSessions(Internal in) {
  // Ends the loop once stop has run.
  if (mState != HTTPMultiServerStatus::Running) return;
  const TimePoint now = std::chrono::system_clock::now();
  std::vector<TCPSession*> dead;
  for (const auto& entry : mSessions)
    if (entry.second->isQuiet(now, mParams.mDeadRequestTimeout)) dead.push_back(entry.first);
  for (TCPSession* tcp : dead) {
    const auto it = mSessions.find(tcp);
    if (it == mSessions.end()) continue;
    const std::shared_ptr<HTTPMultiSession> session = it->second;
    session->abort(in);
    // If abort already made the connection report itself and be removed, it is not counted a
    // second time.
    if (mSessions.count(tcp)) onConnectionAborted(in, *tcp);
  }
  // The weak pointer ends the loop once the server is destroyed. The run check ends it after a
  // stop and restart within the one-second delay.
  std::weak_ptr<HTTPMultiServer> weak = shared_from_this();
  const std::uint64_t run = mRun;
  mProtocol.mStack.getScheduler().scheduleImpl(
      [weak, run](Internal i) {
        auto self = weak.lock();
        if (self && self->mRun == run) self->checkDeadSessions(i);
      },
      std::chrono::steady_clock::now() + std::chrono::seconds(1));
}

}  // namespace Stack
}  // namespace Calverin
