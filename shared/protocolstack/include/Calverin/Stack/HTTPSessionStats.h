#pragma once

#include <Calverin/Stack/Internal.h>
#include <Calverin/Stack/SnapshotRings.h>

#include <chrono>
#include <cstdint>
#include <vector>

namespace Calverin {
namespace Stack {

// One interval of an HTTP session's statistics. Times in nanoseconds since the epoch (0: not
// yet), durations and latencies in nanoseconds.
struct HTTPSessionSnapshot {
  std::int64_t timestamp = 0;
  std::int64_t duration = 0;
  std::int64_t firstReceivedTime = 0;
  std::int64_t lastReceivedTime = 0;
  std::int64_t headerBytesReceived = 0;
  std::int64_t payloadBytesReceived = 0;
  std::int64_t latencyMinimum = 0;
  std::int64_t latencyMaximum = 0;
  std::int64_t latencySamples = 0;
  std::int64_t latencyCount = 0;
  double latencyPreviousMean = 0;
  double latencyMean = 0;
  double latencyPreviousSquares = 0;
  double latencySquares = 0;
  std::int64_t firstSentTime = 0;
  std::int64_t lastSentTime = 0;
  std::int64_t headerBytesSent = 0;
  std::int64_t payloadBytesSent = 0;
};

// The statistics of one HTTP session in aligned intervals (see SnapshotRings). Stack thread only.
class HTTPSessionStats : public SnapshotRings<HTTPSessionSnapshot> {
 public:
  using Snapshot = HTTPSessionSnapshot;

  // historyLength: capacity of both rings; std::length_error "circular_buffer" when too large.
  HTTPSessionStats(std::chrono::nanoseconds interval, long historyLength);

  void snap_a_shot(Internal, TimePoint t);
  void initialize_cumulative_snapshot(Internal, TimePoint t);
  // Closes intervals until the current ones start at or after `until`; after a long idle
  // time it steps over the intervals that the rings could not keep anyway.
  void close_snapshots(Internal, TimePoint until);

  std::chrono::nanoseconds getSnapshotIntervalDuration(Internal) const { return mIntervalDuration; }
  void setSnapshotIntervalDuration(Internal, std::chrono::nanoseconds d);
  long getSnapshotHistoryLength(Internal) const { return static_cast<long>(mCumulativeSnapshots.capacity()); }
  void setSnapshotHistoryLength(Internal, long n);
  Ring getCumulativeSnapshotHistory(Internal) const { return mCumulativeSnapshots; }
  Ring getIntervalSnapshotHistory(Internal) const { return mIntervalSnapshots; }
  void consumeCumulativeSnapshotHistory(Internal, std::vector<Snapshot>& out);
  void consumeIntervalSnapshotHistory(Internal, std::vector<Snapshot>& out);

  // The updates of the session, each after snap_a_shot at the event's time.
  void countSent(Internal, TimePoint t, std::int64_t bytes, bool header);
  void countReceived(Internal, TimePoint t, std::int64_t headerBytes, std::int64_t payloadBytes);
  void countLatency(Internal, TimePoint sent, TimePoint received);
};

}  // namespace Stack
}  // namespace Calverin
