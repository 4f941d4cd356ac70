/*
 * Records HTTP traffic and latency into two rings of snapshots, one cumulative and one per
 * interval, which the SnapshotRings base is built with. Each count method first calls snap_a_shot
 * to advance the rings to the event's time. It then adds the same figures to both the current
 * cumulative snapshot and the current interval snapshot. When the rings give no current snapshot,
 * the event is dropped. Latency is kept as a minimum, a maximum and a running mean with a sum of
 * squared deviations, updated one sample at a time.
 */
#include <Calverin/Stack/HTTPSessionStats.h>

#include <Calverin/Time/Nanoseconds.h>

#include <cassert>
#include <stdexcept>

namespace Calverin {
namespace Stack {

namespace {

using Snapshot = HTTPSessionStats::Snapshot;

std::size_t Capacity(long n) {
  // A negative length would wrap to a huge capacity; refuse it as too large.
  if (n < 0) throw std::length_error("circular_buffer");
  return static_cast<std::size_t>(n);
}

// Uses a Welford-style running update, so no sample list is kept. For example, samples 10 then 20:
// the first sets mean 10 and previous squares 0; the second gives delta 10, mean 10 + 10/2 = 15
// and squares 0 + 10 * (20 - 15) = 50.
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
  // The first sample only seeds the mean; with a single value there is no deviation yet.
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

// An interval carries nothing over to the next.
void CarryNothing(const Snapshot&, Snapshot&) {}

}  // namespace

HTTPSessionStats::HTTPSessionStats(std::chrono::nanoseconds interval, long historyLength)
    : SnapshotRings(interval, Capacity(historyLength)) {}

void HTTPSessionStats::snap_a_shot(Internal, TimePoint t) { advance_to(t, CarryNothing); }

void HTTPSessionStats::initialize_cumulative_snapshot(Internal, TimePoint t) { open_first(t); }

void HTTPSessionStats::close_snapshots(Internal, TimePoint untilTime) { close_until(untilTime, CarryNothing); }

// Keeps only the newest snapshot in each ring, because history recorded under the old interval
// length would not line up with the new one.
void HTTPSessionStats::setSnapshotIntervalDuration(Internal, std::chrono::nanoseconds d) {
  mIntervalDuration = d;
  for (auto* ring : {&mIntervalSnapshots, &mCumulativeSnapshots})
    while (ring->size() > 1) ring->pop_front();
  repoint();
}

void HTTPSessionStats::setSnapshotHistoryLength(Internal, long n) { set_ring_capacity(Capacity(n)); }

void HTTPSessionStats::consumeCumulativeSnapshotHistory(Internal, std::vector<Snapshot>& out) {
  consume_ring(mCumulativeSnapshots, out);
}

void HTTPSessionStats::consumeIntervalSnapshotHistory(Internal, std::vector<Snapshot>& out) {
  consume_ring(mIntervalSnapshots, out);
}

void HTTPSessionStats::countSent(Internal in, TimePoint t, std::int64_t bytes, bool header) {
  snap_a_shot(in, t);
  if (!mCumulativeSnapshot) return;  // rings without room count nothing
  const std::int64_t now = NanosSinceEpoch(t);
  // firstSentTime is set once, while it is still 0, and lastSentTime moves on with every send, so
  // the pair spans all sends the snapshot saw.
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
  // The rings are advanced to the receive time, so the sample lands in the interval in which the
  // reply arrived.
  snap_a_shot(in, received);
  if (!mCumulativeSnapshot) return;  // rings without room count nothing
  // For example, sent at 1,000 ns and received at 1,250 ns gives a latency of 250 ns.
  const std::int64_t latency = NanosSinceEpoch(received) - NanosSinceEpoch(sent);
  AddLatency(*mCumulativeSnapshot, latency);
  AddLatency(*mIntervalSnapshot, latency);
}

}  // namespace Stack
}  // namespace Calverin
