#pragma once

#include <Calverin/Stack/Internal.h>
#include <Calverin/Stack/SnapshotRings.h>
#include <Calverin/Stack/TCPSnapshot.h>

#include <chrono>
#include <cstddef>
#include <vector>

namespace Calverin {
namespace Stack {

class TCPDecoder;

// A TCP session's statistics in aligned intervals (see SnapshotRings). Stack thread only.
class TCPSessionStats : public SnapshotRings<TCPSnapshot> {
 public:
  TCPSessionStats() : TCPSessionStats(std::chrono::seconds(1), 6) {}
  TCPSessionStats(std::chrono::nanoseconds interval, long historyLength);

  // Brings the snapshots up to t (opens the first pair, or closes the intervals that ended).
  void snap_a_shot(Internal, TimePoint t);
  void initialize_cumulative_snapshot(Internal, TimePoint t);
  // Closes intervals until the current ones start at or after `until`, in one bounded step.
  void close_snapshot(Internal, TimePoint until, TimePoint now);

  void incrementRxtFast(Internal);
  void incrementRxtExpired(Internal);
  void incrementOutOfOrderStats(Internal);
  void setEstablishedTime(Internal, TimePoint t);
  void updateFinSynSendStats(Internal, TCPSnapshot& snapshot, const TCPDecoder& segment);
  void updateSynFinReceiveStats(Internal, TCPSnapshot& snapshot, const TCPDecoder& segment);

  std::vector<TCPSnapshot> getCumulativeSnapshotHistory(Internal) const;
  std::vector<TCPSnapshot> getIntervalSnapshotHistory(Internal) const;
  void consumeCumulativeSnapshotHistory(Internal, std::vector<TCPSnapshot>& out);
  void consumeIntervalSnapshotHistory(Internal, std::vector<TCPSnapshot>& out);
  void setBufferCapacity(Internal, std::size_t n);
};

}  // namespace Stack
}  // namespace Calverin
