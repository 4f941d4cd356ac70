/*
 * Turns a trigger measurement's result arrays into counter maps that remote clients can read. The
 * receive filter and duration come from ReceiveFilter. processResults rebuilds two parallel
 * histories from one result: one map per interval snapshot, and one running total per snapshot.
 * getCounters reports the newest total. The history getters hand both lists out through
 * TakeHistoryKeepingLast.
 */
#include <Calverin/RPCTriggerBasic.h>

#include <Calverin/CounterHistory.h>
#include <Calverin/GHDaemon.h>
#include <Calverin/Logging/LogHelper.h>
#include <Calverin/Scenario.h>
#include <Calverin/ValidationFailedException.h>
#include <Calverin/WrappingAdd.h>

#include <algorithm>
#include <limits>
#include <mutex>

namespace Calverin {

namespace {
using Id = Communication::Trigger::CounterId;
// Starting values for the frame-size minimum and maximum. Any real frame size replaces them in the
// first std::min or std::max.
constexpr std::int64_t kNoMinimum = std::numeric_limits<std::int64_t>::max();
constexpr std::int64_t kNoMaximum = std::numeric_limits<std::int64_t>::min();
}  // namespace

// Both vectors are filled in step by processResults, so entry i of each describes the same
// snapshot.
struct RPCTriggerBasic::Impl {
  std::vector<CounterMap> cumulativeHistory;
  std::vector<CounterMap> intervalHistory;
};

// The timestamp and frame-size entries exist only when packets were counted. For example, a
// snapshot with packetCount 0 yields a map of just the four leading ids.
RPCTriggerBasic::CounterMap RPCTriggerBasic::toCounterMap(const TriggerCounters& c) {
  CounterMap map;
  map.add(Id::PacketCount, c.packetCount);
  map.add(Id::ByteCount, c.byteCount);
  map.add(Id::Timestamp, c.timestamp);
  map.add(Id::IntervalDuration, c.intervalDuration);
  if (c.packetCount != 0) {
    map.add(Id::TimestampFirst, c.timestampFirst);
    map.add(Id::TimestampLast, c.timestampLast);
    map.add(Id::FramesizeMaximum, c.frameSizeMaximum);
    map.add(Id::FramesizeMinimum, c.frameSizeMinimum);
  }
  return map;
}

RPCTriggerBasic::RPCTriggerBasic(Scenario& scenario, std::int32_t index)
    : RPC::ServerObject<RPCTriggerBasic>(GHDaemon::Instance()),
      ScenarioObject(index),
      ReceiveFilter(scenario),
      mImpl(new Impl()) {}

RPCTriggerBasic::~RPCTriggerBasic() { FV_LOG(TRACE) << "RPCTriggerBasic:" << __LINE__ << ": ~RPCTriggerBasic"; }

std::int64_t RPCTriggerBasic::getIntervalDuration() const { return kIntervalDuration; }

void RPCTriggerBasic::setIntervalDuration(std::int64_t duration) { CheckIntervalDuration(duration); }

// Before any results arrive, this answers with the map of a default-built TriggerCounters instead
// of failing on an empty history.
RPCTriggerBasic::CounterMap RPCTriggerBasic::getCounters() const {
  if (mImpl->cumulativeHistory.empty()) return toCounterMap(TriggerCounters());
  return mImpl->cumulativeHistory.back();
}

std::vector<RPCTriggerBasic::CounterMap> RPCTriggerBasic::historyCounters() {
  return TakeHistoryKeepingLast(mImpl->intervalHistory);
}

std::vector<RPCTriggerBasic::CounterMap> RPCTriggerBasic::cumulativeHistoryCounters() {
  return TakeHistoryKeepingLast(mImpl->cumulativeHistory);
}

void RPCTriggerBasic::destroy() {
  // Holding this reference keeps the trigger alive after removeTrigger drops the scenario's
  // pointer. It is released only after the settings lock is.
  const auto self = shared_from_this();
  std::lock_guard<std::mutex> lock(owner().settingsMutex());
  owner().removeTrigger(*this);
}

void RPCTriggerBasic::processResults(const ResultObject& result) {
  // Each call replaces the histories outright; nothing carries over from an earlier result.
  mImpl->intervalHistory.clear();
  mImpl->cumulativeHistory.clear();
  FV_LOG(INFO) << "Processing trigger snapshots";
  const bool sized = !result.frameSizeMinArray.empty();
  std::size_t count = result.snapshotCount();
  // Frame sizes are paired by index, so the loop stops at the shortest array. For example, 5
  // snapshots with 4 minima and 5 maxima give 4 entries.
  if (sized) count = std::min({count, result.frameSizeMinArray.size(), result.frameSizeMaxArray.size()});

  TriggerCounters total;
  total.frameSizeMinimum = kNoMinimum;
  total.frameSizeMaximum = kNoMaximum;
  for (std::size_t i = 0; i < count; ++i) {
    TriggerCounters snapshot;
    snapshot.timestamp = result.timestampArray[i];
    snapshot.timestampFirst = result.timestampFirst;
    snapshot.timestampLast = result.timestampLast;
    snapshot.packetCount = result.packetCountArray[i];
    snapshot.byteCount = result.byteCountArray[i];
    FV_LOG(INFO) << " - packetcount = " << snapshot.packetCount;
    snapshot.frameSizeMinimum = sized ? result.frameSizeMinArray[i] : kNoMinimum;
    snapshot.frameSizeMaximum = sized ? result.frameSizeMaxArray[i] : kNoMaximum;

    // The total takes the newest snapshot's timestamps but accumulates the counts. Packet counts
    // 3, 0, 2 give cumulative totals of 3, 3 and 5.
    total.timestamp = snapshot.timestamp;
    total.timestampFirst = snapshot.timestampFirst;
    total.timestampLast = snapshot.timestampLast;
    AddWrapping(total.packetCount, snapshot.packetCount);
    AddWrapping(total.byteCount, snapshot.byteCount);
    total.frameSizeMinimum = std::min(total.frameSizeMinimum, snapshot.frameSizeMinimum);
    total.frameSizeMaximum = std::max(total.frameSizeMaximum, snapshot.frameSizeMaximum);

    mImpl->intervalHistory.push_back(toCounterMap(snapshot));
    mImpl->cumulativeHistory.push_back(toCounterMap(total));
  }
}

std::int64_t RPCTriggerBasic::durationContribution() const {
  // A trigger with no positive duration refuses the whole scenario's duration query, not just its
  // own part.
  if (getDuration() <= 0) throw ValidationFailedException("Trigger duration is invalid");
  return getDuration();
}

void RPCTriggerBasic::validate(const DeviceCapabilities& capabilities) const {
  validateFilter(capabilities, "TriggerBasic");
}

}  // namespace Calverin
