/*
 * Gives the RPC thread read access to one TCP session's statistics and settings. Impl shares
 * ownership of the session and runs each query as a lambda on the stack thread through RunOnStack,
 * waiting for the result. Snapshot reads first bring the session's snapshots up to one instant,
 * which is also stamped as the reading's time. Each TCPSnapshot is then turned into a client
 * counter map on the calling thread. Changing the interval length drains both histories, and the
 * destructor hands the last session reference to the stack thread.
 */
#include <Calverin/Controllers/TCPSessionInfoController.h>

#include <Calverin/Controllers/SnapshotBufferLimit.h>

#include <Calverin/Controllers/ClientConnectionState.h>
#include <Calverin/Communication/Exceptions.h>
#include <Calverin/Controllers/FlowvanePortController.h>
#include <Calverin/Controllers/RunOnStack.h>
#include <Calverin/Stack/TCPSession.h>
#include <Calverin/Controllers/TCPCAASupport.h>
#include <Calverin/Controllers/TCPSessionInfoParent.h>
#include <Calverin/Time/Nanoseconds.h>

#include <chrono>
#include <vector>

namespace Calverin {

namespace {

namespace Info = Communication::TCP::SessionInfo;
using Stack::TCPSnapshot;

// A minimum or maximum never recorded still holds its starting extreme.
long Sampled(std::int64_t value) {
  // Example: a minimum never lowered from TCPSnapshot::kMin reports 0, not the extreme; a recorded
  // value that equals either sentinel also reports 0.
  return value == TCPSnapshot::kMin || value == TCPSnapshot::kMax ? 0 : static_cast<long>(value);
}

// What one stack-thread reading brings back to the RPC thread.
struct Reading {
  // Taken once per reading and passed to snap_a_shot, so CurrentTime is the instant up to which
  // the snapshots were brought.
  std::int64_t now = 0;
  std::int64_t start = 0;
  Stack::TCPConnectionState state = Stack::TCPConnectionState::CLOSED;
  // Filled only by the history read; getTimedSnapshot leaves it empty and carries its single
  // snapshot in cumulative.
  std::vector<TCPSnapshot> interval;
  std::vector<TCPSnapshot> cumulative;
};

Info::Counters ToCounters(const TCPSnapshot& s, const Reading& r) {
  // StartTime, CurrentTime and State come from the reading, so all maps of one reading carry the
  // same three values.
  const Communication::TCP::ConnectionState state = ToClientConnectionState(r.state);
  Info::Counters m;
  m[Info::Timestamp] = s.timestamp;
  m[Info::StartTime] = r.start;
  m[Info::CurrentTime] = r.now;
  m[Info::RxSegments] = s.segmentsReceived;
  m[Info::RxSegmentsOutOfOrder] = s.outOfOrder;
  m[Info::TxSegments] = s.segmentsSent;
  m[Info::RxHeaderBytes] = s.headerBytesReceived;
  m[Info::RxPayloadBytes] = s.payloadBytesReceived;
  m[Info::TxHeaderBytes] = s.headerBytesSent;
  m[Info::TxPayloadBytes] = s.payloadBytesSent;
  m[Info::ReceiveWindow] = s.remoteWindowLast;
  m[Info::ReceiveWindowMinimum] = Sampled(s.remoteWindowMinimum);
  m[Info::ReceiveWindowMaximum] = Sampled(s.remoteWindowMaximum);
  m[Info::CongestionWindow] = s.congestionWindowLast;
  m[Info::BytesInFlight] = s.bytesInFlightLast;
  m[Info::CongestionWindowMinimum] = Sampled(s.congestionWindowMinimum);
  m[Info::BytesInFlightMinimum] = Sampled(s.bytesInFlightMinimum);
  m[Info::CongestionWindowMaximum] = Sampled(s.congestionWindowMaximum);
  m[Info::BytesInFlightMaximum] = Sampled(s.bytesInFlightMaximum);
  m[Info::SlowStartThreshold] = s.slowStartThresholdLast;
  m[Info::SlowStartThresholdMinimum] = Sampled(s.slowStartThresholdMinimum);
  m[Info::SlowStartThresholdMaximum] = Sampled(s.slowStartThresholdMaximum);
  m[Info::RetransmissionsFast] = s.rxtFast;
  m[Info::RetransmissionsTimeout] = s.rxtExpired;
  m[Info::RoundTripTime] = s.roundTripTimeLast;
  m[Info::RoundTripTimeMinimum] = Sampled(s.roundTripTimeMinimum);
  m[Info::RoundTripTimeMaximum] = Sampled(s.roundTripTimeMaximum);
  // Last-segment times are left out while they are zero, and first-FIN times while no FIN has been
  // counted.
  if (s.lastReceivedTime != 0) m[Info::RxSegmentLast] = s.lastReceivedTime;
  if (s.lastSentTime != 0) m[Info::TxSegmentLast] = s.lastSentTime;
  m[Info::RxSynFirst] = s.firstSynReceivedTime;
  m[Info::RxSynCount] = s.synReceived;
  m[Info::TxSynFirst] = s.firstSynSentTime;
  m[Info::TxSynCount] = s.synSent;
  m[Info::EstablishedTime] = s.establishedTime;
  if (s.finReceived > 0) m[Info::RxFinFirst] = s.firstFinReceivedTime;
  m[Info::RxFinCount] = s.finReceived;
  if (s.finSent > 0) m[Info::TxFinFirst] = s.firstFinSentTime;
  m[Info::TxFinCount] = s.finSent;
  m[Info::State] = static_cast<long>(state);
  m[Info::IntervalDuration] = s.duration;
  return m;
}

std::vector<Info::Counters> ToCounters(const std::vector<TCPSnapshot>& snapshots, const Reading& r) {
  std::vector<Info::Counters> maps;
  maps.reserve(snapshots.size());
  for (const TCPSnapshot& s : snapshots) maps.push_back(ToCounters(s, r));
  return maps;
}

}  // namespace

class TCPSessionInfoController::Impl {
 public:
  Impl(AbstractController& parent, TCPSessionInfoParent& source)
      : mStack(parent.getFlowvanePortController().getProtocolStack()), mSession(Share(source.getTCPSession())) {}

  static std::shared_ptr<Stack::TCPSession> Share(Stack::TCPSession& session) {
    // Aliasing constructor: it shares the control block that owns the session and points at the
    // session, so the session stays alive while this controller holds it.
    return std::shared_ptr<Stack::TCPSession>(session.shared_from_this(), &session);
  }

  // f(Internal, session) on the stack thread, waited for.
  template <typename F>
  auto onStack(F f) const {
    // Copied into the lambda so the session stays alive for the whole stack-thread call, even
    // after mSession has been moved out.
    std::shared_ptr<Stack::TCPSession> session = mSession;
    return RunOnStack(mStack, [session, f](Stack::Internal in) { return f(in, *session); });
  }

  // Now, the state, the start and the snapshots brought up to now.
  static Reading Sample(Stack::Internal in, Stack::TCPSession& s) {
    Reading r;
    r.now = SystemNanosNow();
    s.snap_a_shot(in, SystemTimeFromNanos(r.now));
    r.state = s.getConnectionState();
    r.start = s.mStartTime;
    return r;
  }

  Stack::ProtocolStack& mStack;
  std::shared_ptr<Stack::TCPSession> mSession;
};

TCPSessionInfoController& TCPSessionInfoController::Create(TCPSessionInfoParent& source) {
  // The source must also be an AbstractController, since a reference dynamic_cast throws
  // std::bad_cast otherwise. The reference is taken before ownership moves to the parent, which
  // keeps the child alive.
  AbstractController& parent = dynamic_cast<AbstractController&>(source);
  std::shared_ptr<TCPSessionInfoController> child(new TCPSessionInfoController(parent, source));
  TCPSessionInfoController& result = *child;
  parent.addChild(std::move(child));
  return result;
}

TCPSessionInfoController::TCPSessionInfoController(AbstractController& parent, TCPSessionInfoParent& source)
    : Controller<TCPSessionInfoController>(parent), mImpl(std::make_unique<Impl>(parent, source)) {}

TCPSessionInfoController::~TCPSessionInfoController() {
  // The connection's last owner may be this object: let it go on the stack thread.
  std::shared_ptr<Stack::TCPSession> session = std::move(mImpl->mSession);
  try {
    mImpl->mStack.getScheduler().do_dispatch([session](Stack::Internal) {});
  } catch (...) {
  }
}

Communication::TCP::ConnectionState TCPSessionInfoController::getConnectionState() const {
  // Read on the calling thread, without going to the stack thread.
  return ToClientConnectionState(mImpl->mSession->getConnectionState());
}

int TCPSessionInfoController::getMaximumSegmentSize() const {
  return static_cast<int>(
      mImpl->onStack([](Stack::Internal in, Stack::TCPSession& s) { return s.getMaximumSegmentSize(in); }));
}

std::string TCPSessionInfoController::getCongestionAvoidanceAlgorithm() const {
  const auto algorithm = mImpl->onStack(
      [](Stack::Internal, Stack::TCPSession& s) { return s.mTCPOptions.mCongestionAvoidanceAlgorithm; });
  // Only the enum is read on the stack thread; the name is made here, and a value without a name
  // throws InvalidCongestionAvoider.
  return Communication::TCP::ConvertCongestionAvoidanceAlgorithm(algorithm);
}

Info::Snapshot TCPSessionInfoController::getCumulativeSnapshot() const { return getTimedSnapshot(Cumulative); }

Info::Snapshot TCPSessionInfoController::getIntervalSnapshot() const { return getTimedSnapshot(Interval); }

Info::Snapshot TCPSessionInfoController::getTimedSnapshot(SnapshotType type) const {
  const Reading r = mImpl->onStack([type](Stack::Internal in, Stack::TCPSession& s) {
    Reading reading = Impl::Sample(in, s);
    // Whichever type is asked for, the snapshot is copied into cumulative on the stack thread, so
    // front() below always finds exactly one element.
    reading.cumulative.push_back(type == Cumulative ? *s.mCumulativeSnapshot : *s.mIntervalSnapshot);
    return reading;
  });
  Info::Snapshot snapshot;
  snapshot.mTimestamp = static_cast<long>(r.now);
  snapshot.mCounters = ToCounters(r.cumulative.front(), r);
  return snapshot;
}

Info::History TCPSessionInfoController::getCombinedSnapshotHistory() const {
  const Reading r = mImpl->onStack([](Stack::Internal in, Stack::TCPSession& s) {
    Reading reading = Impl::Sample(in, s);
    reading.cumulative.reserve(10);
    reading.interval.reserve(10);
    s.consumeCumulativeSnapshotHistory(in, reading.cumulative);
    s.consumeIntervalSnapshotHistory(in, reading.interval);
    return reading;
  });
  Info::History history;
  history.mTimestamp = static_cast<long>(r.now);
  history.mCumulativeSnapshots = ToCounters(r.cumulative, r);
  history.mIntervalSnapshots = ToCounters(r.interval, r);
  return history;
}

long TCPSessionInfoController::getIntervalDuration() const {
  return static_cast<long>(
      mImpl->onStack([](Stack::Internal, Stack::TCPSession& s) { return s.mIntervalDuration.count(); }));
}

long TCPSessionInfoController::getBufferLength() const {
  // Reports the capacity of the cumulative history vector; the interval history is not consulted.
  return static_cast<long>(
      mImpl->onStack([](Stack::Internal, Stack::TCPSession& s) { return s.mCumulativeSnapshots.capacity(); }));
}

void TCPSessionInfoController::setIntervalDuration(long nanoseconds) {
  // The statistics divide by the length and step forward by it.
  if (nanoseconds <= 0) CALVERIN_COMMUNICATION_THROW(Communication::InvalidConfig, nanoseconds);
  // The new length is set first, then both histories are consumed into a scratch vector that is
  // thrown away, so no stored snapshot of the old length is reported later.
  mImpl->onStack([nanoseconds](Stack::Internal in, Stack::TCPSession& s) {
    s.mIntervalDuration = std::chrono::nanoseconds(nanoseconds);
    std::vector<TCPSnapshot> dropped;
    s.consumeIntervalSnapshotHistory(in, dropped);
    s.consumeCumulativeSnapshotHistory(in, dropped);
  });
}

void TCPSessionInfoController::setBufferLength(long length) {
  // Each history holds its open snapshot.
  if (length == 0 || !FitsSnapshotBuffer(length)) CALVERIN_COMMUNICATION_THROW(Communication::InvalidConfig, length);
  mImpl->onStack([length](Stack::Internal in, Stack::TCPSession& s) {
    s.setBufferCapacity(in, static_cast<std::size_t>(length));
  });
}

}  // namespace Calverin
