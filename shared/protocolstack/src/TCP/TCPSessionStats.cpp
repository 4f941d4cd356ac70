/*
 * Keeps a session's counters in two snapshots at once, a cumulative one and one for the current
 * interval, each kept in a ring of past snapshots that the SnapshotRings base manages. Every
 * increment and time setter writes to both. When an interval is advanced or closed, CarryHandshake
 * copies the SYN and FIN times and counts and the established time into the next snapshot, so
 * these survive the start of a new interval. The histories can be copied out or consumed into a
 * caller's vector, and the ring capacity can be changed.
 */
#include <Calverin/Stack/TCPDecoder.h>
#include <Calverin/Stack/TCPSessionStats.h>
#include <Calverin/Time/Nanoseconds.h>

namespace Calverin {
namespace Stack {

namespace {

// What outlives an interval: when the handshake and the close were seen.
void CarryHandshake(const TCPSnapshot& closing, TCPSnapshot& next) {
  next.establishedTime = closing.establishedTime;
  next.firstSynSentTime = closing.firstSynSentTime;
  next.synSent = closing.synSent;
  next.firstSynReceivedTime = closing.firstSynReceivedTime;
  next.synReceived = closing.synReceived;
  next.firstFinSentTime = closing.firstFinSentTime;
  next.finSent = closing.finSent;
  next.firstFinReceivedTime = closing.firstFinReceivedTime;
  next.finReceived = closing.finReceived;
}

}  // namespace

TCPSessionStats::TCPSessionStats(std::chrono::nanoseconds interval, long historyLength)
    : SnapshotRings(interval, static_cast<std::size_t>(historyLength)) {}

// Starts the next snapshot at t, keeping the handshake and close data from the one before.
void TCPSessionStats::snap_a_shot(Internal, TimePoint t) { advance_to(t, CarryHandshake); }

void TCPSessionStats::initialize_cumulative_snapshot(Internal, TimePoint t) { open_first(t); }

// Only the first time point is used.
void TCPSessionStats::close_snapshot(Internal, TimePoint untilTime, TimePoint) {
  close_until(untilTime, CarryHandshake);
}

// The cumulative and interval snapshots are both incremented, here and in the two counters below.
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
  // The post-increment tests the old count, so only the first SYN sets firstSynSentTime; e.g. with
  // synSent at 2, a resent SYN only raises the count to 3. The caller chooses which snapshot s is.
  if (segment.isSyn() && s.synSent++ == 0) s.firstSynSentTime = t;
  if (segment.isFin() && s.finSent++ == 0) s.firstFinSentTime = t;
  // Zero means unset, so the first segment sent of any kind fixes firstSentTime.
  if (s.firstSentTime == 0) s.firstSentTime = t;
}

void TCPSessionStats::updateSynFinReceiveStats(Internal, TCPSnapshot& s, const TCPDecoder& segment) {
  const std::int64_t t = NanosSinceEpoch(segment.getTime());
  if (segment.isSyn() && s.synReceived++ == 0) s.firstSynReceivedTime = t;
  // As on the send side, only the first FIN sets its time; there is no first-received time for
  // other segments.
  if (segment.isFin() && s.finReceived++ == 0) s.firstFinReceivedTime = t;
}

std::vector<TCPSnapshot> TCPSessionStats::getCumulativeSnapshotHistory(Internal) const {
  return {mCumulativeSnapshots.begin(), mCumulativeSnapshots.end()};
}

std::vector<TCPSnapshot> TCPSessionStats::getIntervalSnapshotHistory(Internal) const {
  return {mIntervalSnapshots.begin(), mIntervalSnapshots.end()};
}

void TCPSessionStats::consumeCumulativeSnapshotHistory(Internal, std::vector<TCPSnapshot>& out) {
  consume_ring(mCumulativeSnapshots, out);
}

void TCPSessionStats::consumeIntervalSnapshotHistory(Internal, std::vector<TCPSnapshot>& out) {
  consume_ring(mIntervalSnapshots, out);
}

void TCPSessionStats::setBufferCapacity(Internal, std::size_t n) { set_ring_capacity(n); }

}  // namespace Stack
}  // namespace Calverin
