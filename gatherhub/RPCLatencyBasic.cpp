/*
 * Exposes a basic latency tracker to RPC clients. processResults turns a device result into two
 * lists of counter maps, one per interval and one cumulative, which getCounters and the two
 * history getters then read. Each pair of interval and total counters that WalkLatencyResult
 * yields adds one entry to each list, so both lists have the same length after every
 * processResults. The interval duration is fixed: its setter only checks the argument. destroy
 * removes the object from its owner while holding the owner's settings mutex.
 */
#include <Calverin/RPCLatencyBasic.h>

#include <Calverin/CounterHistory.h>
#include <Calverin/GHDaemon.h>
#include <Calverin/Scenario.h>
#include <Calverin/ValidationFailedException.h>

#include <mutex>

namespace Calverin {

namespace {
using Id = Communication::Latency::Basic::CounterId;
}  // namespace

struct RPCLatencyBasic::Impl {
  std::vector<CounterMap> cumulativeHistory;
  std::vector<CounterMap> intervalHistory;
};

// A result with zero packets yields only the timestamp, interval duration, packet count and byte
// count. The invalid count, first and last timestamps, latency, jitter and frame size entries
// appear only when at least one packet was counted.
RPCLatencyBasic::CounterMap RPCLatencyBasic::toCounterMap(const LatencyCounters& c) {
  CounterMap map;
  map.add(Id::Timestamp, c.mTimestamp);
  map.add(Id::IntervalDuration, c.mIntervalDuration);
  map.add(Id::PacketCount, c.mPacketCount);
  if (c.mPacketCount == 0) {
    // The id order differs between the two shapes: here ByteCount directly follows PacketCount,
    // while below PacketCountInvalid comes between them.
    map.add(Id::ByteCount, c.mByteCount);
    return map;
  }
  map.add(Id::PacketCountInvalid, c.mPacketCountInvalid);
  map.add(Id::ByteCount, c.mByteCount);
  map.add(Id::TimestampFirst, c.mTimestampFirst);
  map.add(Id::TimestampLast, c.mTimestampLast);
  map.add(Id::MinimumLatency, c.mLatencyMin);
  map.add(Id::AverageLatency, c.mLatencyAvg);
  map.add(Id::MaximumLatency, c.mLatencyMax);
  map.add(Id::Jitter, c.mJitter);
  map.add(Id::FramesizeMaximum, c.mFramesizeMax);
  map.add(Id::FramesizeMinimum, c.mFramesizeMin);
  return map;
}

RPCLatencyBasic::RPCLatencyBasic(Scenario& scenario, std::int32_t index)
    : RPC::ServerObject<RPCLatencyBasic>(GHDaemon::Instance()),
      ScenarioObject(index),
      ReceiveFilter(scenario),
      mImpl(new Impl()) {}

RPCLatencyBasic::~RPCLatencyBasic() = default;

std::int64_t RPCLatencyBasic::getIntervalDuration() const { return kIntervalDuration; }
// No value is stored, so getIntervalDuration keeps returning kIntervalDuration whatever passes the
// check.
void RPCLatencyBasic::setIntervalDuration(std::int64_t duration) { CheckIntervalDuration(duration); }

RPCLatencyBasic::CounterMap RPCLatencyBasic::getCounters() const {
  // Before any result has been processed, the map of a default-constructed LatencyCounters is
  // returned.
  if (mImpl->cumulativeHistory.empty()) return toCounterMap(LatencyCounters());
  return mImpl->cumulativeHistory.back();
}

std::vector<RPCLatencyBasic::CounterMap> RPCLatencyBasic::historyCounters() {
  return TakeHistoryKeepingLast(mImpl->intervalHistory);
}

std::vector<RPCLatencyBasic::CounterMap> RPCLatencyBasic::cumulativeHistoryCounters() {
  return TakeHistoryKeepingLast(mImpl->cumulativeHistory);
}

void RPCLatencyBasic::destroy() {
  // The shared pointer to itself keeps this object alive until the removal, which may drop the
  // owner's reference to it, has returned.
  const auto self = shared_from_this();
  std::lock_guard<std::mutex> lock(owner().settingsMutex());
  owner().removeLatencyBasic(*this);
}

void RPCLatencyBasic::processResults(const ResultObject& result) {
  // Each result rebuilds both histories from scratch, so the entries of an earlier result are
  // discarded, not merged.
  mImpl->intervalHistory.clear();
  mImpl->cumulativeHistory.clear();
  WalkLatencyResult(result, [this](const LatencyCounters& interval, const LatencyCounters& total) {
    mImpl->intervalHistory.push_back(toCounterMap(interval));
    mImpl->cumulativeHistory.push_back(toCounterMap(total));
  });
}

std::int64_t RPCLatencyBasic::durationContribution() const { return getDuration(); }

void RPCLatencyBasic::validate(const DeviceCapabilities& capabilities) const {
  if (!capabilities.latencyBasic) throw ValidationFailedException("LatencyBasic trigger configured, but not supported!");
  validateFilter(capabilities, "LatencyBasic");
}

}  // namespace Calverin
