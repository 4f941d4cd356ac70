/*
 * Runs many HTTP flows from one port toward one server on the stack's scheduler. start fills a
 * shuffled pool of local ports and opens the first attempts. Each attempt's result, and each flow
 * end (state change, reset or abort), calls startSingleRequest again. That call applies the
 * concurrency, connection, size and time limits and gives the new flow a share of what is left of
 * the total size and time. Flow events are counted into the snapshot for their own time, and a
 * closing interval recounts the open flows by state. A once-a-second check aborts flows that
 * isDying reports, and stopImpl aborts every open flow while new starts are blocked.
 */
#include "Applications/HTTP/HTTPMultiClient.h"

#include "Applications/HTTP/HTTPMultiRequest.h"
#include "Applications/HTTP/HTTPMultiSession.h"

#include <Calverin/CheckedDuration.h>
#include <Calverin/Logging/LogHelper.h>
#include <Calverin/Controllers/RunOnStack.h>
#include <Calverin/Time/Nanoseconds.h>
#include <Calverin/Stack/Duration.h>
#include <Calverin/Stack/ProtocolStack.h>
#include <Calverin/Stack/TCPExceptions.h>
#include <Calverin/Stack/TCPProtocol.h>
#include <Calverin/Stack/TCPSession.h>

#include <algorithm>
#include <cstdlib>
#include <ostream>
#include <sstream>

namespace Calverin {
namespace Stack {

namespace {

// Window passed to isDying when an interval closes: a flow counts as alive unless isDying reports
// it for this window at the close time.
constexpr std::chrono::seconds kLiveWindow{60};

// States at or past the snapshot's StateCount are tallied as CLOSED, so the index into mStates
// stays in range.
TCPConnectionState Clamp(TCPConnectionState s) {
  return static_cast<std::size_t>(s) < HTTPMultiSnapshot::StateCount ? s : TCPConnectionState::CLOSED;
}

}  // namespace

std::ostream& operator<<(std::ostream& os, HTTPMultiClient::State state) {
  switch (state) {
    case HTTPMultiClient::State::Configuration: return os << "Configuration";
    case HTTPMultiClient::State::Running: return os << "Running";
    case HTTPMultiClient::State::Finished: return os << "Finished";
    case HTTPMultiClient::State::Stopped: return os << "Stopped";
  }
  // Values outside the four enumerators print as their number.
  return os << "HTTPMultiClient::State(" << static_cast<std::int32_t>(state) << ")";
}

HTTPMultiClient::HTTPMultiClient(TCPProtocol& protocol) : mProtocol(protocol) {}

HTTPMultiClient::~HTTPMultiClient() {
  for (const auto& request : mClients) request->finalize(Internal());
}

void HTTPMultiClient::start(Internal in, const IPAddress& remote, unsigned short port, const Params& params) {
  // A second call is ignored, whatever the state.
  if (mState != State::Configuration) return;
  mParams = params;
  mRemoteAddress = remote;
  mRemotePort = port;
  mAvailablePorts.clear();
  // The range is refused by the controller outside 0..65535; the queue holds 16-bit ports.
  const std::int32_t first = std::max(params.mLocalPortRange.first, 0);
  const std::int32_t last = std::min(params.mLocalPortRange.second, 65535);
  // An int32 counter lets the loop end after 65535. The default range 4096..65535 yields 61440
  // ports; a range with first above last yields none, and then no flow can start.
  for (std::int32_t p = first; p <= last; ++p) mAvailablePorts.push_back(static_cast<std::uint16_t>(p));
  // Swaps each position with one at or before it, chosen by std::rand, so flows take local ports
  // in random order.
  for (std::size_t i = 1; i < mAvailablePorts.size(); ++i)
    std::swap(mAvailablePorts[i], mAvailablePorts[static_cast<std::size_t>(std::rand()) % (i + 1)]);
  mStartTime = std::chrono::system_clock::now();
  const HTTPMultiSnapshot& first_snapshot = mClock.start(mStartTime, mParams.mTCPOptions.mSnapshotIntervalDuration);
  if (mListener) mListener->onInitialSnapshotCreated(in, first_snapshot);
  std::weak_ptr<HTTPMultiClient> weak = shared_from_this();
  // The timeout is armed only for a positive total duration. The half second added after it lets
  // flows whose own time was cut to the remainder end by themselves before the timer aborts the
  // rest.
  if (mParams.mTotalDuration.count() > 0) {
    mProtocol.mStack.getScheduler().scheduleImpl(
        [weak](Internal i) {
          auto self = weak.lock();
          if (!self || (self->mState != State::Configuration && self->mState != State::Running)) return;
          FV_LOG(INFO) << "HTTPMultiClient: flow has timed out. Stopping " << self->mClients.size()
                       << " remaining flows.";
          self->stopImpl(i, State::Finished, std::chrono::system_clock::now());
        },
        // A total duration past the clock's end is a run that never times out.
        SaturatingDeadline(SaturatingDeadline(std::chrono::steady_clock::now(), mParams.mTotalDuration),
                           std::chrono::steady_clock::duration(std::chrono::milliseconds(500))));
  }
  // Running must be set before the first starts: stopImpl ignores Configuration, so a limit met by
  // these calls could not otherwise stop the client.
  setState(in, State::Running);
  // Each call may refuse, so fewer attempts than this can be open; checkDeadRequests then begins
  // its repeating check.
  for (std::uint32_t i = 0; i < mParams.mMaximumConcurrentConnectionAttempts; ++i) startSingleRequest(in, mStartTime);
  checkDeadRequests(in);
}

void HTTPMultiClient::start(External, const IPAddress& remote, unsigned short port, const Params& params) {
  std::shared_ptr<HTTPMultiClient> self = shared_from_this();
  // The shared self and the copied arguments stay alive until the call runs on the stack.
  RunOnStack(mProtocol.mStack, [self, remote, port, params](Internal in) { self->start(in, remote, port, params); });
}

void HTTPMultiClient::stop(Internal in) { stopImpl(in, State::Stopped, std::chrono::system_clock::now()); }

void HTTPMultiClient::stop(External) {
  std::shared_ptr<HTTPMultiClient> self = shared_from_this();
  RunOnStack(mProtocol.mStack, [self](Internal in) { self->stop(in); });
}

void HTTPMultiClient::triggerSnapshotCreation(Internal in, std::chrono::system_clock::time_point t) {
  if (mClock.isValid()) snapshot(in, t);
}

HTTPMultiSnapshot& HTTPMultiClient::snapshot(Internal in, TimePoint t) {
  // Returns the clock's snapshot for t; any interval the clock closes on the way comes back
  // through closeInterval, with its close time in nanoseconds since the epoch.
  return mClock.at(t, [this, in](HTTPMultiSnapshot& s, std::int64_t closeTime) { closeInterval(in, s, closeTime); });
}

void HTTPMultiClient::closeInterval(Internal in, HTTPMultiSnapshot& s, std::int64_t t) {
  const TimePoint at{std::chrono::duration_cast<TimePoint::duration>(std::chrono::nanoseconds(t))};
  // Open-flow and per-state counts are recomputed from mClients at each close, not accumulated;
  // mTCPSessions counts every session of the TCP layer, not only this client's.
  s.mConnectionsAlive = 0;
  s.mStates.fill(0);
  for (const auto& request : mClients) {
    if (!request->isDying(at, kLiveWindow)) ++s.mConnectionsAlive;
    ++s.mStates[static_cast<std::size_t>(Clamp(request->getConnectionState()))];
  }
  s.mTCPSessions = static_cast<std::uint32_t>(mProtocol.getSessionMap().size());
  if (mListener) mListener->onSnapshotCompleted(in, s);
}

void HTTPMultiClient::setState(Internal in, State state) {
  if (state == mState) return;
  mState = state;
  if (mListener) mListener->onStateChanged(in, state);
}

bool HTTPMultiClient::limitReached(Internal in, bool reached, const char* what, const std::string& progress) {
  if (!reached) return false;
  // While flows are open, a reached limit only blocks new starts. The last flow's cleanup calls
  // back here with mClients empty, and only then does the client finish.
  if (!mClients.empty()) return true;
  FV_LOG(INFO) << "HTTPMultiClient: stop because " << what << " limit has been reached (" << progress << ")";
  stopImpl(in, State::Finished, std::chrono::system_clock::now());
  return true;
}

void HTTPMultiClient::startSingleRequest(Internal in, TimePoint now) {
  // Guards in order: the attempt and open-flow caps, stopping or ended state, then the connection,
  // size and time limits, and last an empty port pool.
  if (mConcurrentConnectionAttempts >= mParams.mMaximumConcurrentConnectionAttempts) return;
  if (mClients.size() >= mParams.mMaximumConcurrentRequests || mStopping || mState == State::Finished ||
      mState == State::Stopped)
    return;
  const std::uint32_t limit = mParams.mCumulativeConnectionLimit;
  if (limitReached(in, limit != 0 && mFlowsStarted >= std::int64_t(limit), "connection",
                   std::to_string(mFlowsStarted) + "/" + std::to_string(limit)))
    return;
  if (limitReached(in, mParams.mTotalSize != 0 && mBytesAllotted >= mParams.mTotalSize, "size",
                   std::to_string(mBytesAllotted) + "/" + std::to_string(mParams.mTotalSize)))
    return;
  const std::chrono::nanoseconds elapsed = now - mStartTime;
  if (mParams.mTotalDuration.count() != 0 && elapsed >= mParams.mTotalDuration) {
    std::ostringstream progress;
    progress << elapsed << "/" << mParams.mTotalDuration;
    if (limitReached(in, true, "time", progress.str())) return;
  }
  if (mAvailablePorts.empty()) return;
  TCPOptions options = mParams.mTCPOptions;
  options.mLocalPort = mAvailablePorts.front();
  mAvailablePorts.pop_front();

  HTTPMultiRequestParams flow;
  flow.mMethod = mParams.mMethod;
  flow.mRate = mParams.mSessionRateLimit;
  // Size is the session size, else the total size, capped by what the total has left. E.g. total
  // 10000, session 4000 and 8000 allotted give 2000, and the next start meets the size limit. A
  // size of 0 leaves mSize unset.
  std::int64_t size = mParams.mSessionSize != 0 ? mParams.mSessionSize : mParams.mTotalSize;
  if (mParams.mTotalSize != 0) size = std::min(size, mParams.mTotalSize - mBytesAllotted);
  if (size != 0) {
    flow.mSize = size;
    mBytesAllotted += size;
  }
  std::chrono::nanoseconds time = mParams.mSessionDuration.count() != 0 ? mParams.mSessionDuration : mParams.mTotalDuration;
  // The time check above keeps elapsed below the total, so the remainder is positive; the flow's
  // time is given as a nanosecond count.
  if (mParams.mTotalDuration.count() != 0) time = std::min(time, mParams.mTotalDuration - elapsed);
  if (time.count() != 0) flow.mTime = time.count();

  auto request = std::make_shared<HTTPMultiRequest>(*this, mProtocol);
  std::weak_ptr<HTTPMultiRequest> weakRequest = request;
  // The result callback holds only weak pointers, so a result that arrives after the request or
  // the client is gone does nothing.
  std::weak_ptr<HTTPMultiClient> weakSelf = shared_from_this();
  mClients.insert(request);
  ++mConcurrentConnectionAttempts;
  ++mFlowsStarted;
  snapshot(in, now).mConnectionAttempts++;
  request->start(in, mRemoteAddress, mRemotePort, flow, options,
                 [weakRequest, weakSelf](Internal i, std::shared_ptr<HTTPMultiSession> session,
                                         std::exception_ptr error) {
                   auto request = weakRequest.lock();
                   auto self = weakSelf.lock();
                   if (!request || !self) return;
                   // The attempt slot is freed before either handler runs, so the
                   // startSingleRequest call inside it can use the slot.
                   if (self->mConcurrentConnectionAttempts > 0) --self->mConcurrentConnectionAttempts;
                   if (error)
                     self->onConnectionFailed(i, request, error);
                   else
                     self->onConnectionSucceeded(i, request, session);
                 });
}

void HTTPMultiClient::onConnectionSucceeded(Internal in, const std::shared_ptr<HTTPMultiRequest>&,
                                            const std::shared_ptr<HTTPMultiSession>& session) {
  const TimePoint now = std::chrono::system_clock::now();
  snapshot(in, now).mConnectionsEstablished++;
  session->setListener(in, this);
  startSingleRequest(in, now);
}

void HTTPMultiClient::onConnectionFailed(Internal in, const std::shared_ptr<HTTPMultiRequest>& request,
                                         std::exception_ptr error) {
  // A request that is already cleaned up, e.g. by an abort during stop, is not counted twice.
  if (!mClients.count(request)) return;
  const TimePoint now = std::chrono::system_clock::now();
  bool refused = false;
  try {
    // Rethrowing sorts the error: TCPConnectionRefused counts as refused, anything else as failed.
    // In both cases the flow's bytes go back to the total.
    std::rethrow_exception(error);
  } catch (const TCPConnectionRefused&) {
    refused = true;
  } catch (...) {
  }
  cleanupRequest(in, request, true);
  HTTPMultiSnapshot& s = snapshot(in, now);
  if (refused)
    ++s.mConnectionsRefused;
  else
    ++s.mConnectionsFailed;
  startSingleRequest(in, now);
}

void HTTPMultiClient::onStateChanged(Internal in, std::shared_ptr<HTTPMultiRequest> request,
                                     TCPConnectionState oldState, TCPConnectionState newState) {
  const TimePoint now = std::chrono::system_clock::now();
  if (oldState == newState) {
    FV_LOG(WARNING) << "HTTPMultiClient::onStateChanged: old_state == new_state. state=" << newState;
    return;
  }
  // Only CLOSED and TIME_WAIT end a flow here; it ended normally, so its bytes stay allotted.
  if (newState != TCPConnectionState::CLOSED && newState != TCPConnectionState::TIME_WAIT) return;
  if (!mClients.count(request)) return;
  snapshot(in, now).mConnectionsFinished++;
  cleanupRequest(in, request, false);
  startSingleRequest(in, now);
}

void HTTPMultiClient::onConnectionResetByPeer(Internal in, std::shared_ptr<HTTPMultiRequest> request) {
  if (!mClients.count(request)) return;
  const TimePoint now = std::chrono::system_clock::now();
  snapshot(in, now).mConnectionsReset++;
  cleanupRequest(in, request, true);
  startSingleRequest(in, now);
}

void HTTPMultiClient::onConnectionAborted(Internal in, std::shared_ptr<HTTPMultiRequest> request) {
  if (!mClients.count(request)) return;
  const TimePoint now = std::chrono::system_clock::now();
  HTTPMultiSnapshot& s = snapshot(in, now);
  // A flow aborted at or before SYN_SENT never connected and counts as failed; this relies on the
  // enum's order.
  if (request->getConnectionState() <= TCPConnectionState::SYN_SENT)
    ++s.mConnectionsFailed;
  else
    ++s.mConnectionsAborted;
  cleanupRequest(in, request, true);
  startSingleRequest(in, now);
}

void HTTPMultiClient::onSegmentSent(Internal in, unsigned int bytes, bool retransmission, TimePoint time) {
  HTTPMultiSnapshot& s = snapshot(in, time);
  // Each event goes into the snapshot for its own time, which may first close earlier intervals.
  s.mTxSegments.add(bytes, NanosSinceEpoch(time));
  if (retransmission) ++s.mRetransmissions;
}

void HTTPMultiClient::onSegmentReceived(Internal in, unsigned int bytes, TimePoint time) {
  snapshot(in, time).mRxSegments.add(bytes, NanosSinceEpoch(time));
}

void HTTPMultiClient::onRoundTripTimeUpdated(Internal in, std::chrono::nanoseconds rtt, TimePoint time) {
  snapshot(in, time).addRoundTripTime(rtt.count());
}

void HTTPMultiClient::onSocketWrite(Internal in, TCPSocketImpl&, const std::uint8_t*, std::size_t bytes,
                                    TimePoint time) {
  // Socket writes carry data arriving from the peer, so they count as received payload; socket
  // reads take data to send and count as sent payload.
  snapshot(in, time).mRxPayload.add(static_cast<std::int64_t>(bytes), NanosSinceEpoch(time));
}

void HTTPMultiClient::onSocketRead(Internal in, TCPSocketImpl&, const std::uint8_t*, std::size_t bytes,
                                   TimePoint time) {
  snapshot(in, time).mTxPayload.add(static_cast<std::int64_t>(bytes), NanosSinceEpoch(time));
}

void HTTPMultiClient::cleanupRequest(Internal in, const std::shared_ptr<HTTPMultiRequest>& request, bool giveBack) {
  const HTTPMultiRequestParams& params = request->getParams();
  if (giveBack && params.mSize != HTTPMultiRequestParams::None)
    mBytesAllotted = std::max<std::int64_t>(0, mBytesAllotted - params.mSize);
  const std::size_t range = static_cast<std::size_t>(
      std::max(0, std::min(mParams.mLocalPortRange.second, 65535) - std::max(mParams.mLocalPortRange.first, 0) + 1));
  // The pool never grows past the size of the clamped range, which is computed as in start.
  if (request->getLocalPort() != 0 && mAvailablePorts.size() < range) mAvailablePorts.push_back(request->getLocalPort());
  request->finalize(in);
  mClients.erase(request);
  // The request's connection may still be calling it: it goes on a later turn.
  std::shared_ptr<HTTPMultiRequest> keep = request;
  mProtocol.mStack.getScheduler().dispatchImpl([keep](Internal) {});
}

void HTTPMultiClient::checkDeadRequests(Internal in) {
  const TimePoint now = std::chrono::system_clock::now();
  mDeadRequests.clear();
  // Dying requests are gathered before any abort because onConnectionAborted erases from mClients,
  // which would break an iteration over it.
  for (const auto& request : mClients)
    if (request->isDying(now, mParams.mDeadRequestTimeout)) mDeadRequests.push_back(request);
  for (const auto& request : mDeadRequests) {
    request->abort(in);
    // An abort that the connection does not report (it had ended already) still ends the flow.
    if (mClients.count(request)) onConnectionAborted(in, request);
  }
  mDeadRequests.clear();
  std::weak_ptr<HTTPMultiClient> weak = shared_from_this();
  // The check repeats every second for as long as the client exists.
  mProtocol.mStack.getScheduler().scheduleImpl(
      [weak](Internal i) {
        if (auto self = weak.lock()) self->checkDeadRequests(i);
      },
      std::chrono::steady_clock::now() + std::chrono::seconds(1));
}

void HTTPMultiClient::stopImpl(Internal in, State state, TimePoint now) {
  if (mState == State::Configuration || mState == State::Finished || mState == State::Stopped || mStopping) return;
  // mStopping stays set, so the startSingleRequest called from each abort handler opens no new
  // flow.
  mStopping = true;
  // Copied first, since the abort handlers erase from mClients.
  std::vector<std::shared_ptr<HTTPMultiRequest>> open(mClients.begin(), mClients.end());
  for (const auto& request : open) {
    request->abort(in);
    if (mClients.count(request)) onConnectionAborted(in, request);
  }
  // The last snapshot is marked finished before the state change reaches the listener.
  snapshot(in, now).mFinished = 1;
  setState(in, state);
}

}  // namespace Stack
}  // namespace Calverin
