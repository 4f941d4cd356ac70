#pragma once

#include "Applications/HTTP/HTTPMultiSnapshot.h"

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>

namespace Calverin {
namespace Stack {

// The interval clock of the multi-flow engines: intervals end at multiples of their length
// since the epoch; an event past the end first closes the intervals that are due.
class HTTPMultiSnapshotClock {
 public:
  using TimePoint = std::chrono::system_clock::time_point;
  // Fills the engine's part of a closing snapshot (live flows, states, sessions) and reports it.
  using Close = std::function<void(HTTPMultiSnapshot&, std::int64_t closeTime)>;

  // A fresh snapshot for the interval around now; the finished flag back to 0.
  const HTTPMultiSnapshot& start(TimePoint now, std::chrono::nanoseconds interval);
  // The snapshot that counts an event at t. After a quiet stretch it reports the interval
  // that was open and at most `emptyLimit` empty ones (the newest), so that a short interval
  // after a long pause costs a bounded step.
  HTTPMultiSnapshot& at(TimePoint t, const Close& close);
  bool isValid() const { return mSnapshot.isValid(); }
  HTTPMultiSnapshot& current() { return mSnapshot; }
  void setEmptyLimit(std::size_t limit) { mEmptyLimit = limit; }

 private:
  HTTPMultiSnapshot mSnapshot;
  std::int64_t mNext = 0;
  std::int64_t mInterval = 1;
  std::size_t mEmptyLimit = 6;
};

}  // namespace Stack
}  // namespace Calverin
