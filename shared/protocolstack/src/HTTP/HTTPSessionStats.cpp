#include <Calverin/Stack/HTTPSessionStats.h>

#include <Calverin/Time/Nanoseconds.h>

#include <cassert>
#include <stdexcept>

namespace Calverin {
namespace Stack {

namespace {

using Snapshot = HTTPSessionStats::Snapshot;

Snapshot Fresh(std::int64_t t, std::int64_t d) {
  Snapshot s;
  s.timestamp = t;
  s.duration = d;
  return s;
}

std::size_t Capacity(long n) {
  // A negative length would wrap to a huge capacity; refuse it as too large.
  if (n < 0) throw std::length_error("circular_buffer");
  return static_cast<std::size_t>(n);
}

void AddLatency(Snapshot& s, std::int64_t latency) {
  // The count tells whether there was a sample before: a 0 ns sample is a sample too.
  if (s.latencyCount == 0) {
    s.latencyMinimum = s.latencyMaximum = latency;
  } else if (latency < s.latencyMinimum) {
    s.latencyMinimum = latency;
  } else if (latency > s.latencyMaximum) {
    s.latencyMaximum = latency;
  }
  const double x = static_cast<double>(latency);
  const std::int64_t n = s.latencyCount;
  s.latencyCount = n + 1;
  if (n == 0) {
    s.latencyPreviousMean = s.latencyMean = x;
    s.latencyPreviousSquares = 0;
  } else {
    const double delta = x - s.latencyPreviousMean;
    s.latencyMean = s.latencyPreviousMean + delta / static_cast<double>(n + 1);
    s.latencySquares = s.latencyPreviousSquares + delta * (x - s.latencyMean);
    s.latencyPreviousMean = s.latencyMean;
    s.latencyPreviousSquares = s.latencySquares;
  }
  ++s.latencySamples;
}

}  // namespace

HTTPSessionStats::HTTPSessionStats(std::chrono::nanoseconds interval, long historyLength)
    : mCumulativeSnapshots(Capacity(historyLength)),
      mIntervalSnapshots(Capacity(historyLength)),
      mIntervalDuration(interval) {}

std::int64_t HTTPSessionStats::align(std::int64_t t) const {
  const std::uint64_t d = static_cast<std::uint64_t>(mIntervalDuration.count());
  if (d == 0) return t;
  return static_cast<std::int64_t>(d * (static_cast<std::uint64_t>(t) / d));
}

void HTTPSessionStats::repoint() {
  mCumulativeSnapshot = mCumulativeSnapshots.empty() ? nullptr : &mCumulativeSnapshots.back();
  mIntervalSnapshot = mIntervalSnapshots.empty() ? nullptr : &mIntervalSnapshots.back();
  assert((mCumulativeSnapshot && mIntervalSnapshot) || (!mCumulativeSnapshot && !mIntervalSnapshot));
}

void HTTPSessionStats::snap_a_shot(Internal in, TimePoint t) {
  const std::int64_t now = NanosSinceEpoch(t);
  if (!mCumulativeSnapshot) {
    initialize_cumulative_snapshot(in, TimePoint(std::chrono::nanoseconds(align(now))));
    return;
  }
  const std::int64_t start = mCumulativeSnapshot->timestamp;
  const std::int64_t d = mCumulativeSnapshot->duration;
  if (now >= start + d) {
    close_snapshots(in, TimePoint(std::chrono::nanoseconds(align(now))));
    return;
  }
  if (now >= start && d != mIntervalDuration.count()) {
    mCumulativeSnapshot->duration = mIntervalDuration.count();
    mIntervalSnapshot->duration = mIntervalDuration.count();
  }
}

void HTTPSessionStats::initialize_cumulative_snapshot(Internal, TimePoint t) {
  const std::int64_t start = NanosSinceEpoch(t);
  mCumulativeSnapshots.push_back(Fresh(start, mIntervalDuration.count()));
  mIntervalSnapshots.push_back(Fresh(start, mIntervalDuration.count()));
  repoint();
  mStartTime = start;
}

void HTTPSessionStats::close_snapshots(Internal, TimePoint untilTime) {
  if (!mCumulativeSnapshot) return;
  const std::int64_t until = NanosSinceEpoch(untilTime);
  if (until <= mCumulativeSnapshot->timestamp) return;
  const std::int64_t d = mIntervalDuration.count() > 0 ? mIntervalDuration.count() : 1;
  // Only the newest `capacity` snapshots survive: the intervals before them are stepped
  // over in one move, so an idle session does not close them one by one.
  const std::int64_t next = mCumulativeSnapshot->timestamp + mCumulativeSnapshot->duration;
  const std::int64_t missing = until > next ? (until - next) / d : 0;
  const std::int64_t keep = static_cast<std::int64_t>(mCumulativeSnapshots.capacity());
  std::int64_t skip = missing > keep ? missing - keep : 0;
  bool first = true;
  while (until > mCumulativeSnapshot->timestamp) {
    Snapshot cumulative = *mCumulativeSnapshot;
    std::int64_t stamp = cumulative.timestamp + cumulative.duration;
    if (!first && skip > 0) {
      stamp += skip * d;
      skip = 0;
    }
    first = false;
    cumulative.timestamp = stamp;
    cumulative.duration = mIntervalDuration.count();
    mCumulativeSnapshots.push_back(cumulative);
    mIntervalSnapshots.push_back(Fresh(stamp, mIntervalDuration.count()));
    repoint();
    if (mIntervalDuration.count() <= 0 || cumulative.duration <= 0) break;
  }
}

void HTTPSessionStats::setSnapshotIntervalDuration(Internal, std::chrono::nanoseconds d) {
  mIntervalDuration = d;
  for (auto* ring : {&mIntervalSnapshots, &mCumulativeSnapshots})
    while (ring->size() > 1) ring->pop_front();
  repoint();
}

void HTTPSessionStats::setSnapshotHistoryLength(Internal, long n) {
  const std::size_t capacity = Capacity(n);
  for (auto* ring : {&mCumulativeSnapshots, &mIntervalSnapshots})
    if (ring->capacity() != capacity) ring->rset_capacity(capacity);
  repoint();
}

void HTTPSessionStats::consumeCumulativeSnapshotHistory(Internal, std::vector<Snapshot>& out) {
  out.assign(mCumulativeSnapshots.begin(), mCumulativeSnapshots.end());
  while (mCumulativeSnapshots.size() > 1) mCumulativeSnapshots.pop_front();
  repoint();
}

void HTTPSessionStats::consumeIntervalSnapshotHistory(Internal, std::vector<Snapshot>& out) {
  out.assign(mIntervalSnapshots.begin(), mIntervalSnapshots.end());
  while (mIntervalSnapshots.size() > 1) mIntervalSnapshots.pop_front();
  repoint();
}

void HTTPSessionStats::countSent(Internal in, TimePoint t, std::int64_t bytes, bool header) {
  snap_a_shot(in, t);
  if (!mCumulativeSnapshot) return;  // rings without room count nothing
  const std::int64_t now = NanosSinceEpoch(t);
  for (Snapshot* s : {mCumulativeSnapshot, mIntervalSnapshot}) {
    (header ? s->headerBytesSent : s->payloadBytesSent) += bytes;
    if (s->firstSentTime == 0) s->firstSentTime = now;
    s->lastSentTime = now;
  }
}

void HTTPSessionStats::countReceived(Internal in, TimePoint t, std::int64_t headerBytes, std::int64_t payloadBytes) {
  snap_a_shot(in, t);
  if (!mCumulativeSnapshot) return;  // rings without room count nothing
  const std::int64_t now = NanosSinceEpoch(t);
  for (Snapshot* s : {mCumulativeSnapshot, mIntervalSnapshot}) {
    s->headerBytesReceived += headerBytes;
    s->payloadBytesReceived += payloadBytes;
    if (s->firstReceivedTime == 0) s->firstReceivedTime = now;
    s->lastReceivedTime = now;
  }
}

void HTTPSessionStats::countLatency(Internal in, TimePoint sent, TimePoint received) {
  snap_a_shot(in, received);
  if (!mCumulativeSnapshot) return;  // rings without room count nothing
  const std::int64_t latency = NanosSinceEpoch(received) - NanosSinceEpoch(sent);
  AddLatency(*mCumulativeSnapshot, latency);
  AddLatency(*mIntervalSnapshot, latency);
}

}  // namespace Stack
}  // namespace Calverin
