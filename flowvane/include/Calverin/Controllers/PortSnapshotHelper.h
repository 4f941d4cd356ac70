#pragma once

#include <Calverin/Communication/PortResults.h>
#include <Calverin/Engine/PortSnapshot.h>

#include <cstdint>

namespace Calverin {

// Turns a port's counter sets into client records. A set lists packets, bytes, window
// start and interval always; first and last time and the size extremes only when it
// counted a frame.
class PortSnapshotHelper {
 public:
  static Communication::Port::Counters convertSnapshotHelper(const BasicSnapshot& set, std::int64_t interval);
  static Communication::Port::Snapshot convertSnapshot(const PortSnapshot& snapshot, std::int64_t interval);
  static Communication::Port::Result convertPortResult(const PortSnapshot& total, std::int64_t interval,
                                                       std::int64_t time);
  static Communication::Port::History convertPortHistory(const PortHistory& history, std::int64_t time);
};

}  // namespace Calverin
