#pragma once

#include <Calverin/Communication/Capture.h>
#include <Calverin/Communication/FastMap.h>
#include <Calverin/Communication/LatencyBasicResults.h>
#include <Calverin/Communication/LatencyTrackerResults.h>
#include <Calverin/Communication/OutOfSequenceResults.h>
#include <Calverin/Communication/PacketTagFormat.h>
#include <Calverin/Communication/SizeDistributionResults.h>
#include <Calverin/Communication/TriggerResults.h>
#include <Calverin/Controllers/Controller.h>

#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <utility>

namespace Calverin {

class FlowvanePortController;
class Trigger;

// One receive trigger of a traffic port as clients see it: counts the frames of the port's
// interface that pass its filter and, as its kind switched on at creation, measures latency,
// checks sequence tags, sizes frames or captures them. Keeps the closed snapshot windows in
// two rings that every history read consumes. RPC thread only; the receive threads reach it
// through the trigger, under the trigger's own lock.
class TriggerController : public Controller<TriggerController> {
 public:
  using Nanoseconds = std::chrono::nanoseconds;

  // Each makes a child of the port, attached to the port's traffic interface.
  static TriggerController& CreateBasicCounter(FlowvanePortController& port);
  static TriggerController& CreateLatencyTracker(FlowvanePortController& port);
  static TriggerController& CreateLatencyDistributionTracker(FlowvanePortController& port);
  static TriggerController& CreateSequenceTracker(FlowvanePortController& port);
  static TriggerController& CreateSizeDistributionTracker(FlowvanePortController& port);
  static TriggerController& CreateCapture(FlowvanePortController& port);

  // Use the Create functions; public for the parent's createChild.
  explicit TriggerController(FlowvanePortController& port);
  ~TriggerController() override;

  Trigger& getTrigger();

  void setLatencyEnabled(bool on);
  void setLatencyDistributionEnabled(bool on);
  void setSequenceEnabled(bool on);
  void setSizeDistributionEnabled(bool on);
  void setCaptureEnabled(bool on);

  // A text that does not compile (BPFFilter::BadFilter) leaves the old filter in force.
  void setFilter(const std::string& text);

  // Positions count bytes from the end of the frame to the start of the 8-byte tag.
  int getTimeTagPosition();
  void setTimeTagPosition(int position);
  void setTimeTagPositionAutomatic();
  int getSequenceTagPosition();
  void setSequenceTagPosition(int position);
  void setSequenceTagPositionAutomatic();

  // Only the 10 ns time tag exists: the getter always reports it, the setter only refuses.
  packet::TagFormat getTimeTagFormat() const;
  void setTimeTagFormat(const packet::TagFormat& format) const;

  std::pair<Nanoseconds, Nanoseconds> getLatencyDistributionRange();
  void setLatencyDistributionRange(Nanoseconds minimum, Nanoseconds maximum);
  std::uint32_t getBucketCount();
  Nanoseconds getBucketWidth();

  Nanoseconds getSnapshotInterval() const;
  void setSnapshotInterval(Nanoseconds interval);
  std::int64_t getSnapshotBufferLength();
  void setSnapshotBufferLength(std::int64_t length);
  void clearCounters();

  // Nothing happens on a trigger without capture.
  void startCapture();
  void stopCapture();
  void clearCapture();

  Communication::Trigger::Result getCurrentCounters();
  Communication::Latency::Basic::Result getCurrentLatencyCounters();
  Communication::OutOfSequence::Result getCurrentOutOfSequenceCounters();
  Communication::Latency::Tracker::Result getLatencyDistributionCounters();
  Communication::SizeDistribution::SizeDistributionCounters getSizeDistributionCounters();
  // The three history reads share the rings of closed windows: each consumes them for all.
  Communication::Trigger::History getHistoryCounters();
  Communication::Latency::Basic::History getLatencyHistoryCounters();
  Communication::OutOfSequence::History getOutOfSequenceHistoryCounters();
  Communication::FastMap<Communication::Capture::StatusInfoId, long> getCaptureStatus();
  // Negative numbers arrive as large unsigned ones: a negative offset reads nothing.
  Communication::Capture::CaptureResult getCaptureFrames(std::int64_t offset, std::int64_t count);

  void do_finalize() override;

  class Impl;

 private:
  std::unique_ptr<Impl> mImpl;
};

}  // namespace Calverin
