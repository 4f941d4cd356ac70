#pragma once

#include <Calverin/Communication/TCPResults.h>
#include <Calverin/Controllers/Controller.h>

#include <cstdint>
#include <memory>
#include <string>

namespace Calverin {

class TCPSessionInfoParent;

// The TCP connection of one session as clients look at it: state, segment size, algorithm
// and the statistics' snapshots and histories, with their interval and history lengths.
// It shares ownership of the connection, so the connection outlives its other owners while
// this object lives; destroying it leaves the connection as it is. RPC thread only; every
// reading but the state is done on the port's stack thread.
class TCPSessionInfoController : public Controller<TCPSessionInfoController> {
 public:
  enum SnapshotType { Cumulative = 0, Interval = 1 };

  // std::bad_cast when the parent is not a controller.
  static TCPSessionInfoController& Create(TCPSessionInfoParent& parent);
  TCPSessionInfoController(AbstractController& parent, TCPSessionInfoParent& source);
  ~TCPSessionInfoController() override;

  Communication::TCP::ConnectionState getConnectionState() const;
  int getMaximumSegmentSize() const;
  std::string getCongestionAvoidanceAlgorithm() const;
  Communication::TCP::SessionInfo::Snapshot getCumulativeSnapshot() const;
  Communication::TCP::SessionInfo::Snapshot getIntervalSnapshot() const;
  Communication::TCP::SessionInfo::Snapshot getTimedSnapshot(SnapshotType type) const;
  // Moves the closed snapshots out; the open ones stay and come last.
  Communication::TCP::SessionInfo::History getCombinedSnapshotHistory() const;
  long getIntervalDuration() const;
  long getBufferLength() const;
  // InvalidConfig for a length of 0 or less, nothing changed.
  void setIntervalDuration(long nanoseconds);
  // InvalidConfig for 0; std::length_error "circular_buffer" for a negative or huge length.
  void setBufferLength(long length);

 private:
  class Impl;
  std::unique_ptr<Impl> mImpl;
};

}  // namespace Calverin
