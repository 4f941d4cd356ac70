/*
 * Reports the request details, status and traffic statistics of a single HTTP session. The session
 * comes either from an HTTP client controller or from a server controller's kept session looked up
 * by client id. Impl shares ownership of the session and its TCP session and copies the request
 * type, value and method once at construction. Every read of live session state runs on the stack
 * thread through onStack and turns the stack's snapshots into Info counters, stamped with the
 * session's start time and the read time. Finalizing aborts the session and, on the server side,
 * drops it from the server's maps; the destructor releases the shared references on the stack
 * thread.
 */
#include <Calverin/Controllers/HTTPSessionInfoController.h>

#include <Calverin/Controllers/SnapshotBufferLimit.h>

#include <Calverin/Communication/Exceptions.h>
#include <Calverin/Controllers/ControllerThrow.h>
#include <Calverin/Controllers/HTTPClientController.h>
#include <Calverin/Controllers/HTTPServerController.h>
#include <Calverin/Controllers/RunOnStack.h>
#include <Calverin/Stack/HTTPSession.h>
#include <Calverin/Stack/ProtocolStack.h>
#include <Calverin/Stack/TCPSession.h>
#include <Calverin/Time/Nanoseconds.h>

#include <chrono>
#include <cmath>
#include <vector>

namespace Calverin {

namespace {

constexpr const char* kSource = "StackControllers/HTTPSessionInfoController";

namespace Info = Communication::HTTP::SessionInfo;
using StackSnapshot = Stack::HTTPSessionStats::Snapshot;

// Rounds half up for non-negative values: 2.5 gives 3 and 2.49 gives 2.
long Rounded(double value) { return static_cast<long>(value + 0.5); }

// Copies the byte counts, interval and timestamps into counters. Latency fields are filled only
// when there are samples, and first and last data times only when nonzero. Jitter is the square
// root of latencySquares over latencyCount minus one, and zero below two. For example, squares of
// 8 with a count of 3 give sqrt(4), which is 2.
Info::Counters ToCounters(const StackSnapshot& s, long start, long now) {
  Info::Counters c;
  c[Info::RxHeaderBytes] = s.headerBytesReceived;
  c[Info::RxPayloadBytes] = s.payloadBytesReceived;
  c[Info::TxHeaderBytes] = s.headerBytesSent;
  c[Info::TxPayloadBytes] = s.payloadBytesSent;
  c[Info::IntervalDuration] = s.duration;
  c[Info::Timestamp] = s.timestamp;
  c[Info::StartTime] = start;
  c[Info::CurrentTime] = now;
  c[Info::LatencyCount] = s.latencySamples;
  if (s.latencySamples > 0) {
    c[Info::LatencyAverage] = Rounded(s.latencyMean);
    c[Info::LatencyMinimum] = s.latencyMinimum;
    c[Info::LatencyMaximum] = s.latencyMaximum;
    c[Info::LatencyJitter] =
        s.latencyCount >= 2 ? Rounded(std::sqrt(s.latencySquares / static_cast<double>(s.latencyCount - 1))) : 0;
  }
  if (s.firstReceivedTime) c[Info::RxDataFirst] = s.firstReceivedTime;
  if (s.firstSentTime) c[Info::TxDataFirst] = s.firstSentTime;
  if (s.lastReceivedTime) c[Info::RxDataLast] = s.lastReceivedTime;
  if (s.lastSentTime) c[Info::TxDataLast] = s.lastSentTime;
  return c;
}

// shared_from_this requires the session to be owned by a shared_ptr already.
std::shared_ptr<Stack::HTTPSession> Shared(Stack::HTTPSession& session) { return session.shared_from_this(); }

}  // namespace

// Keeps the session alive for the controller's lifetime. Exactly one of mServer and mClient is
// set, depending on which constructor made it.
class HTTPSessionInfoController::Impl {
 public:
  Impl(HTTPServerController* server, HTTPClientController* client, Stack::ProtocolStack& stack,
       Stack::HTTPSession& session)
      : mServer(server),
        mClient(client),
        mStack(stack),
        mSession(Shared(session)),
        mTCPSession(mSession->getTCPSession()),
        mRequestType(mSession->getRequestType()),
        mRequestValue(mSession->getRequestValue()),
        mMethod(mSession->getMethod()) {
    // A session without a TCP session is refused, since getRequestStatus and getTCPSession
    // dereference it without checking.
    if (!mTCPSession) throw std::bad_weak_ptr();
  }

  // The task holds its own copy of the session pointer and returns f's result to the caller.
  template <typename F>
  auto onStack(F f) const {
    std::shared_ptr<Stack::HTTPSession> session = mSession;
    return RunOnStack(mStack, [session, f](Stack::Internal in) { return f(in, *session); });
  }

  // Takes a snapshot at the current time. If no cumulative snapshot exists after that, a second
  // one is taken at the same time, and if there is still none the counters come from an empty
  // snapshot. interval picks the interval snapshot, otherwise the cumulative one; now is read on
  // the stack thread from the system clock.
  Snapshot read(bool interval) const {
    struct Read {
      long now;
      long start;
      StackSnapshot snapshot;
    };
    const Read r = onStack([interval](Stack::Internal in, Stack::HTTPSession& s) {
      const auto now = std::chrono::system_clock::now();
      s.snap_a_shot(in, now);
      if (!s.mCumulativeSnapshot) s.snap_a_shot(in, now);
      Read out{static_cast<long>(NanosSinceEpoch(now)),
               static_cast<long>(s.mStartTime), StackSnapshot()};
      if (s.mCumulativeSnapshot) out.snapshot = interval ? *s.mIntervalSnapshot : *s.mCumulativeSnapshot;
      return out;
    });
    return Snapshot(r.now, ToCounters(r.snapshot, r.start, r.now));
  }

  HTTPServerController* mServer;
  HTTPClientController* mClient;
  Stack::ProtocolStack& mStack;
  std::shared_ptr<Stack::HTTPSession> mSession;
  std::shared_ptr<Stack::TCPSession> mTCPSession;
  const Stack::HTTPRequestType mRequestType;
  const std::int64_t mRequestValue;
  const Stack::HTTPMethod mMethod;
};

HTTPSessionInfoController& HTTPSessionInfoController::Create(HTTPClientController& client) {
  return client.createChild<HTTPSessionInfoController>();
}

HTTPSessionInfoController& HTTPSessionInfoController::Create(HTTPServerController& server,
                                                             const std::string& clientId) {
  return server.createChild<HTTPSessionInfoController>(clientId);
}

HTTPSessionInfoController::HTTPSessionInfoController(HTTPClientController& client)
    : Controller<HTTPSessionInfoController>(client),
      mImpl(std::make_unique<Impl>(nullptr, &client, client.getProtocolStack(),
                                   client.getHTTPSession())) {}

HTTPSessionInfoController::HTTPSessionInfoController(HTTPServerController& server, const std::string& clientId)
    : Controller<HTTPSessionInfoController>(server),
      mImpl(std::make_unique<Impl>(&server, nullptr, server.getProtocolStack(),
                                   server.getHTTPSession(clientId))) {}

// Without Impl, or with the scheduler stopped, the members are destroyed here as usual. Otherwise
// the references move into a task whose resets run on the stack thread. Any exception is
// swallowed, since one leaving a destructor would end the program.
HTTPSessionInfoController::~HTTPSessionInfoController() {
  if (!mImpl || mImpl->mStack.getScheduler().stopped()) return;
  // The last references may go here: let them go on the stack thread, where the
  // connection may still call into the session.
  auto session = std::move(mImpl->mSession);
  auto tcp = std::move(mImpl->mTCPSession);
  try {
    RunOnStack(mImpl->mStack, [session, tcp](Stack::Internal) mutable {
      session.reset();
      tcp.reset();
    });
  } catch (const std::exception&) {
  }
}

// Size and Time map across; any other stack request type is reported as URI.
Communication::HTTP::RequestType HTTPSessionInfoController::getRequestType() const {
  switch (mImpl->mRequestType) {
    case Stack::HTTPRequestType::Size: return Communication::HTTP::RequestType::Size;
    case Stack::HTTPRequestType::Time: return Communication::HTTP::RequestType::Time;
    default: return Communication::HTTP::RequestType::URI;
  }
}

long HTTPSessionInfoController::getRequestValue() const { return mImpl->mRequestValue; }

// A method other than GET or PUT is reported as (unknown).
std::string HTTPSessionInfoController::getMethod() const {
  switch (mImpl->mMethod) {
    case Stack::HTTPMethod::GET: return "GET";
    case Stack::HTTPMethod::PUT: return "PUT";
  }
  return "(unknown)";
}

// A client session's status comes from its client controller. On the server side, a reset TCP
// session counts as Error before the end-of-data flag is read on the stack thread; otherwise that
// flag decides between Finished and Running.
Communication::HTTP::RequestStatus HTTPSessionInfoController::getRequestStatus() const {
  using Communication::HTTP::RequestStatus;
  if (mImpl->mClient) return mImpl->mClient->getRequestStatus();
  if (mImpl->mTCPSession->isReset()) return RequestStatus::Error;
  const bool finished = mImpl->onStack([](Stack::Internal, Stack::HTTPSession& s) { return s.mEndOfData; });
  return finished ? RequestStatus::Finished : RequestStatus::Running;
}

HTTPSessionInfoController::Snapshot HTTPSessionInfoController::getIntervalSnapshot() const { return mImpl->read(true); }

HTTPSessionInfoController::Snapshot HTTPSessionInfoController::getCumulativeSnapshot() const {
  return mImpl->read(false);
}

// Takes a snapshot and collects both histories in one stack task, so the two lists and the read
// time agree. Every entry is then converted with the same start and now.
Communication::HTTP::SessionInfo::History HTTPSessionInfoController::getCombinedSnapshotHistory() const {
  struct Read {
    long now = 0;
    long start = 0;
    std::vector<StackSnapshot> cumulative;
    std::vector<StackSnapshot> interval;
  };
  const Read r = mImpl->onStack([](Stack::Internal in, Stack::HTTPSession& s) {
    Read out;
    out.cumulative.reserve(10);
    out.interval.reserve(10);
    const auto now = std::chrono::system_clock::now();
    s.snap_a_shot(in, now);
    out.now = static_cast<long>(NanosSinceEpoch(now));
    out.start = static_cast<long>(s.mStartTime);
    s.consumeCumulativeSnapshotHistory(in, out.cumulative);
    s.consumeIntervalSnapshotHistory(in, out.interval);
    return out;
  });
  std::vector<Info::Counters> interval;
  std::vector<Info::Counters> cumulative;
  for (const auto& s : r.interval) interval.push_back(ToCounters(s, r.start, r.now));
  for (const auto& s : r.cumulative) cumulative.push_back(ToCounters(s, r.start, r.now));
  return Info::History(r.now, std::move(interval), std::move(cumulative));
}

long HTTPSessionInfoController::getIntervalDuration() const {
  return mImpl->onStack([](Stack::Internal in, Stack::HTTPSession& s) {
    return static_cast<long>(s.getSnapshotIntervalDuration(in).count());
  });
}

long HTTPSessionInfoController::getBufferLength() const {
  return mImpl->onStack([](Stack::Internal in, Stack::HTTPSession& s) { return s.getSnapshotHistoryLength(in); });
}

// Statistics need a positive interval and room for the open snapshot.
void HTTPSessionInfoController::setIntervalDuration(long nanoseconds) {
  if (nanoseconds <= 0) CALVERIN_CONTROLLER_THROW(kSource, InvalidConfig, nanoseconds);
  mImpl->onStack([nanoseconds](Stack::Internal in, Stack::HTTPSession& s) {
    s.setSnapshotIntervalDuration(in, std::chrono::nanoseconds(nanoseconds));
  });
}

void HTTPSessionInfoController::setBufferLength(long length) {
  // A zero length, or one FitsSnapshotBuffer rejects, is refused before the stack is touched.
  if (length == 0 || !FitsSnapshotBuffer(length)) CALVERIN_CONTROLLER_THROW(kSource, InvalidConfig, length);
  mImpl->onStack([length](Stack::Internal in, Stack::HTTPSession& s) { s.setSnapshotHistoryLength(in, length); });
}

Stack::TCPSession& HTTPSessionInfoController::getTCPSession() { return *mImpl->mTCPSession; }
Stack::HTTPSession& HTTPSessionInfoController::getHTTPSession() const { return *mImpl->mSession; }

// Aborts first on the stack thread, then removes the session from the server's maps; a client-side
// session is only aborted.
void HTTPSessionInfoController::do_finalize() {
  mImpl->onStack([](Stack::Internal in, Stack::HTTPSession& s) { s.abort(in); });
  if (mImpl->mServer) mImpl->mServer->removeHTTPSession(*mImpl->mSession);
}

}  // namespace Calverin
