#pragma once

#include <Calverin/Engine/Trigger.h>
#include <Calverin/Controllers/TriggerController.h>
#include <Calverin/Engine/TriggerSnapshot.h>

#include <boost/circular_buffer.hpp>

#include <chrono>
#include <cstdint>

namespace Calverin {

class FlowvanePort;

// The state of a TriggerController. The rings of closed windows are filled by whichever
// thread closes a window (a receive thread, or a read on the RPC thread), always under the
// trigger's lock; both always hold the same number of entries.
class TriggerController::Impl : public Trigger::Listener {
 public:
  using Clock = std::chrono::system_clock;

  explicit Impl(FlowvanePortController& port);
  ~Impl() override;

  void onSnapshotCreated(Trigger::Lock& lock, const TriggerSnapshot& interval,
                         const TriggerSnapshot& cumulative) override;

  // Takes the trigger off its interface and stops the window hand-over; once.
  void detach();

  Communication::Trigger::Counters convertSnapshot(const TriggerSnapshot& snapshot) const;
  Communication::Latency::Basic::Counters convertLatencySnapshot(const TriggerSnapshot& snapshot) const;
  Communication::OutOfSequence::Counters convertOutOfSequenceSnapshot(const TriggerSnapshot& snapshot) const;

  // Each brings the trigger up to date at `now`, fills the history from the rings and the
  // current snapshots, and empties the rings.
  void consumeHistoryCounters(Trigger::Lock& lock, Communication::Trigger::History& history, Clock::time_point now);
  void consumeLatencyHistoryCounters(Trigger::Lock& lock, Communication::Latency::Basic::History& history,
                                     Clock::time_point now);
  void consumeOutOfSequenceHistoryCounters(Trigger::Lock& lock, Communication::OutOfSequence::History& history,
                                           Clock::time_point now);

  FlowvanePortController& mPortController;
  FlowvanePort& mPort;
  Trigger mTrigger;
  Nanoseconds mSnapshotInterval{std::chrono::seconds(1)};
  std::uint32_t mSnapshotBufferLength = 6;
  boost::circular_buffer<TriggerSnapshot> mIntervalSnapshots{6};
  boost::circular_buffer<TriggerSnapshot> mCumulativeSnapshots{6};
  bool mAttached = false;

 private:
  template <typename History, typename Convert>
  void consume(Trigger::Lock& lock, History& history, Clock::time_point now, Convert convert);
};

}  // namespace Calverin
