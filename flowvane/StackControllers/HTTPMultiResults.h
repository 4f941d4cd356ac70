#pragma once

#include "Applications/HTTP/HTTPMultiSnapshot.h"

#include <Calverin/Communication/HTTPMultiClientResults.h>

#include <boost/circular_buffer.hpp>

#include <chrono>

namespace Calverin {

// What a multi-flow client or server controller keeps of its engine's snapshots: the running
// total since start and two short histories (the intervals, and the total at the end of each).
// Stack thread, except the capacity while the engine does not run.
class HTTPMultiResults {
 public:
  using Snapshot = Stack::HTTPMultiSnapshot;
  using Counters = Communication::HTTP::MultiClient::Counters;
  using History = Communication::HTTP::MultiClient::History;

  HTTPMultiResults() : mIntervals(6), mCumulatives(6) {}

  // The 45 counters in table order; durations per interval, or last minus first when cumulative.
  static Counters Convert(const Snapshot& snapshot, bool cumulative);

  // The total of a new run: starts over from the engine's first snapshot.
  void onInitialSnapshotCreated(const Snapshot& snapshot);
  void onSnapshotCompleted(const Snapshot& snapshot);
  const Snapshot& result() const { return mResult; }
  // Moves every kept snapshot out, oldest first, stamped with the time of the reading.
  History takeHistory(std::chrono::system_clock::time_point readTime);
  // std::length_error "circular_buffer" when n cannot be held, InvalidConfig (n) when more than
  // the most snapshots a history keeps, before anything changes.
  void setCapacity(long n);
  long capacity() const { return static_cast<long>(mIntervals.capacity()); }

 private:
  boost::circular_buffer<Snapshot> mIntervals;
  boost::circular_buffer<Snapshot> mCumulatives;
  Snapshot mResult;
};

}  // namespace Calverin
