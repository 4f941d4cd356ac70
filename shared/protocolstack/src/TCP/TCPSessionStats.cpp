#include <Calverin/Stack/TCPDecoder.h>
#include <Calverin/Stack/TCPSessionStats.h>
#include <Calverin/Time/Nanoseconds.h>

namespace Calverin {
namespace Stack {

namespace {

TCPSnapshot Fresh(std::int64_t t, std::int64_t d) {
  TCPSnapshot s;
  s.timestamp = t;
  s.duration = d;
  return s;
}
}  // namespace

TCPSessionStats::TCPSessionStats(std::chrono::nanoseconds interval, long historyLength)
    : mCumulativeSnapshots(static_cast<std::size_t>(historyLength)),
      mIntervalSnapshots(static_cast<std::size_t>(historyLength)),
      mIntervalDuration(interval) {}

std::int64_t TCPSessionStats::align(std::int64_t t) const {
  const std::uint64_t d = static_cast<std::uint64_t>(mIntervalDuration.count());
  if (d == 0) return t;
  return static_cast<std::int64_t>(d * (static_cast<std::uint64_t>(t) / d));
}

void TCPSessionStats::repoint() {
  mCumulativeSnapshot = mCumulativeSnapshots.empty() ? nullptr : &mCumulativeSnapshots.back();
  mIntervalSnapshot = mIntervalSnapshots.empty() ? nullptr : &mIntervalSnapshots.back();
}

void TCPSessionStats::snap_a_shot(Internal in, TimePoint t) {
  const std::int64_t now = NanosSinceEpoch(t);
  if (!mCumulativeSnapshot) {
    initialize_cumulative_snapshot(in, TimePoint(std::chrono::nanoseconds(align(now))));
    return;
  }
  const std::int64_t start = mCumulativeSnapshot->timestamp;
  const std::int64_t d = mCumulativeSnapshot->duration;
  if (now >= start + d) {
    close_snapshot(in, TimePoint(std::chrono::nanoseconds(align(now))), t);
    return;
  }
  if (d != mIntervalDuration.count() && now >= start) {
    mCumulativeSnapshot->duration = mIntervalDuration.count();
    mIntervalSnapshot->duration = mIntervalDuration.count();
  }
}

void TCPSessionStats::initialize_cumulative_snapshot(Internal, TimePoint t) {
  const std::int64_t start = NanosSinceEpoch(t);
  mCumulativeSnapshots.push_back(Fresh(start, mIntervalDuration.count()));
  mIntervalSnapshots.push_back(Fresh(start, mIntervalDuration.count()));
  repoint();
  mStartTime = start;
}

void TCPSessionStats::close_snapshot(Internal, TimePoint untilTime, TimePoint) {
  if (!mCumulativeSnapshot) return;
  const std::int64_t until = NanosSinceEpoch(untilTime);
  if (until <= mCumulativeSnapshot->timestamp) return;
  const std::int64_t d = mIntervalDuration.count() > 0 ? mIntervalDuration.count() : 1;
  // After a long idle time only the newest snapshots survive in the rings: skip the
  // intervals that would be overwritten anyway, so one close is bounded by the capacity.
  const std::int64_t next = mCumulativeSnapshot->timestamp + mCumulativeSnapshot->duration;
  std::int64_t missing = until > next ? (until - next) / d : 0;
  const std::int64_t keep = static_cast<std::int64_t>(mCumulativeSnapshots.capacity());
  std::int64_t skip = missing > keep ? missing - keep : 0;
  bool first = true;
  while (until > mCumulativeSnapshot->timestamp) {
    TCPSnapshot cumulative = *mCumulativeSnapshot;
    const TCPSnapshot& closing = *mIntervalSnapshot;
    std::int64_t stamp = cumulative.timestamp + cumulative.duration;
    if (!first && skip > 0) {
      stamp += skip * d;
      skip = 0;
    }
    first = false;
    cumulative.timestamp = stamp;
    cumulative.duration = mIntervalDuration.count();
    TCPSnapshot interval = Fresh(stamp, mIntervalDuration.count());
    interval.establishedTime = closing.establishedTime;
    interval.firstSynSentTime = closing.firstSynSentTime;
    interval.synSent = closing.synSent;
    interval.firstSynReceivedTime = closing.firstSynReceivedTime;
    interval.synReceived = closing.synReceived;
    interval.firstFinSentTime = closing.firstFinSentTime;
    interval.finSent = closing.finSent;
    interval.firstFinReceivedTime = closing.firstFinReceivedTime;
    interval.finReceived = closing.finReceived;
    mCumulativeSnapshots.push_back(cumulative);
    mIntervalSnapshots.push_back(interval);
    repoint();
    if (mIntervalDuration.count() <= 0) break;
  }
}

void TCPSessionStats::incrementRxtFast(Internal) {
  ++mCumulativeSnapshot->rxtFast;
  ++mIntervalSnapshot->rxtFast;
}

void TCPSessionStats::incrementRxtExpired(Internal) {
  ++mCumulativeSnapshot->rxtExpired;
  ++mIntervalSnapshot->rxtExpired;
}

void TCPSessionStats::incrementOutOfOrderStats(Internal) {
  ++mCumulativeSnapshot->outOfOrder;
  ++mIntervalSnapshot->outOfOrder;
}

void TCPSessionStats::setEstablishedTime(Internal, TimePoint t) {
  mCumulativeSnapshot->establishedTime = NanosSinceEpoch(t);
  mIntervalSnapshot->establishedTime = NanosSinceEpoch(t);
}

void TCPSessionStats::updateFinSynSendStats(Internal, TCPSnapshot& s, const TCPDecoder& segment) {
  const std::int64_t t = NanosSinceEpoch(segment.getTime());
  if (segment.isSyn() && s.synSent++ == 0) s.firstSynSentTime = t;
  if (segment.isFin() && s.finSent++ == 0) s.firstFinSentTime = t;
  if (s.firstSentTime == 0) s.firstSentTime = t;
}

void TCPSessionStats::updateSynFinReceiveStats(Internal, TCPSnapshot& s, const TCPDecoder& segment) {
  const std::int64_t t = NanosSinceEpoch(segment.getTime());
  if (segment.isSyn() && s.synReceived++ == 0) s.firstSynReceivedTime = t;
  if (segment.isFin() && s.finReceived++ == 0) s.firstFinReceivedTime = t;
}

std::vector<TCPSnapshot> TCPSessionStats::getCumulativeSnapshotHistory(Internal) const {
  return {mCumulativeSnapshots.begin(), mCumulativeSnapshots.end()};
}

std::vector<TCPSnapshot> TCPSessionStats::getIntervalSnapshotHistory(Internal) const {
  return {mIntervalSnapshots.begin(), mIntervalSnapshots.end()};
}

namespace {
void Consume(boost::circular_buffer<TCPSnapshot>& ring, std::vector<TCPSnapshot>& out) {
  out.assign(ring.begin(), ring.end());
  while (ring.size() > 1) ring.pop_front();
}
}  // namespace

void TCPSessionStats::consumeCumulativeSnapshotHistory(Internal, std::vector<TCPSnapshot>& out) {
  Consume(mCumulativeSnapshots, out);
  repoint();
}

void TCPSessionStats::consumeIntervalSnapshotHistory(Internal, std::vector<TCPSnapshot>& out) {
  Consume(mIntervalSnapshots, out);
  repoint();
}

void TCPSessionStats::setBufferCapacity(Internal, std::size_t n) {
  // A shorter history keeps its newest snapshots: the open one is the last.
  if (mCumulativeSnapshots.capacity() != n) mCumulativeSnapshots.rset_capacity(n);
  if (mIntervalSnapshots.capacity() != n) mIntervalSnapshots.rset_capacity(n);
  repoint();
}

}  // namespace Stack
}  // namespace Calverin
