/*
 * Exposes a latency histogram tracker to RPC clients. A client sets a range, which fixes the
 * bucket count and width. processResults copies the device's buckets and refreshes a list of id
 * and value counters, which getCounters returns together with the buckets and the current time.
 * setCounter updates an id in place after its first insertion, so after the first result the
 * counters keep the order in which processResults first set them. Only setRange takes the owner's
 * settings mutex; the getters and processResults take no lock here.
 */
#include <Calverin/RPCLatencyDistribution.h>

#include <Calverin/Communication/Exceptions.h>
#include <Calverin/GHDaemon.h>
#include <Calverin/LatencyCounters.h>
#include <Calverin/Logging/LogHelper.h>
#include <Calverin/Scenario.h>
#include <Calverin/ValidationFailedException.h>

#include <mutex>

namespace Calverin {

namespace {

using Id = Communication::Latency::Tracker::CounterId;
using Counters = Communication::Latency::Tracker::Counters;

// Upper limit on the bucket count. A span smaller than this gets one bucket per unit of span.
constexpr std::int64_t kMostBuckets = 1000;

// Overwrites the value of `id`, or appends the pair: ids keep the order of their first use.
void setCounter(Counters& counters, Id id, std::int64_t value) {
  // A linear search is enough for the few ids processResults sets.
  for (std::size_t i = 0; i < counters.size(); ++i) {
    if (counters.first[i] == id) {
      counters.second[i] = value;
      return;
    }
  }
  counters.add(id, value);
}

}  // namespace

struct RPCLatencyDistribution::Impl {
  std::int64_t rangeMinimum = 0;
  // Default range 0 to 1000000000 with 1000 buckets. bucketWidth stays 0 until setRange runs, even
  // though that range and count would give 1000000.
  std::int64_t rangeMaximum = 1000000000;
  std::int64_t bucketCount = kMostBuckets;
  std::int64_t bucketWidth = 0;
  Counters counters;
  std::vector<long> buckets;
};

RPCLatencyDistribution::RPCLatencyDistribution(Scenario& scenario, std::int32_t index)
    : RPC::ServerObject<RPCLatencyDistribution>(GHDaemon::Instance()),
      ScenarioObject(index),
      ReceiveFilter(scenario),
      mImpl(new Impl()) {}

RPCLatencyDistribution::~RPCLatencyDistribution() = default;

std::int64_t RPCLatencyDistribution::getRangeMinimum() const { return mImpl->rangeMinimum; }
std::int64_t RPCLatencyDistribution::getRangeMaximum() const { return mImpl->rangeMaximum; }
std::int64_t RPCLatencyDistribution::getBucketCount() const { return mImpl->bucketCount; }
std::int64_t RPCLatencyDistribution::getBucketWidth() const { return mImpl->bucketWidth; }

void RPCLatencyDistribution::setRange(std::int64_t minimum, std::int64_t maximum) {
  // A span beyond the signed 64-bit range is refused like an empty one.
  std::int64_t span = 0;
  // maximum <= minimum is tested first, so an empty or inverted range is refused before any
  // subtraction. __builtin_sub_overflow writes the difference to span and reports overflow, for
  // example with minimum INT64_MIN and maximum 1.
  if (maximum <= minimum || __builtin_sub_overflow(maximum, minimum, &span)) {
    throw Communication::ConfigError(std::string("InvalidLatencyDistributionRange"));
  }
  // Examples: range 0..1000000000 gives span 1e9, 1000 buckets and width 1000000; range 0..250
  // gives 250 buckets of width 1. span is at least 1 here, so count is too and the division below
  // never divides by zero. The width rounds down when span is not a multiple of count: a span of
  // 2500 gives width 2.
  const std::int64_t count = span >= kMostBuckets ? kMostBuckets : span;
  // All checks ran before this point, so a refused range leaves the four fields untouched; they
  // are then changed together under the lock.
  std::lock_guard<std::mutex> lock(owner().settingsMutex());
  mImpl->rangeMinimum = minimum;
  mImpl->rangeMaximum = maximum;
  mImpl->bucketCount = count;
  mImpl->bucketWidth = span / count;
}

Communication::Latency::Tracker::Result RPCLatencyDistribution::getCounters() const {
  Communication::Latency::Tracker::Result result;
  // The timestamp is the time of this call, not of the measurement. The measurement's own time is
  // the Timestamp counter.
  result.mTimestamp = systemClockNow();
  result.mCounters = mImpl->counters;
  result.mBuckets = mImpl->buckets;
  FV_LOG(INFO) << "result has timestamp " << result.mTimestamp;
  FV_LOG(INFO) << "result has " << result.mCounters.size() << " counters";
  FV_LOG(INFO) << "result distribution has has " << result.mBuckets.size() << " buckets";
  return result;
}

void RPCLatencyDistribution::destroy() {
  const auto self = shared_from_this();
  std::lock_guard<std::mutex> lock(owner().settingsMutex());
  owner().removeLatencyDistribution(*this);
}

void RPCLatencyDistribution::processResults(const ResultObject& result) {
  // WalkLatencyResult gives the totals over the whole result, which fill the packet, byte, frame
  // size and latency counters below.
  const LatencyCounters total = WalkLatencyResult(result);
  // The device's buckets replace the stored ones wholesale, whatever bucket count was configured.
  mImpl->buckets.assign(result.histogram.buckets.begin(), result.histogram.buckets.end());
  Counters& c = mImpl->counters;
  setCounter(c, Id::PacketCountAboveMaximum, result.histogram.aboveCount);
  setCounter(c, Id::PacketCountBelowMinimum, result.histogram.belowCount);
  // This counter reports how many buckets the device sent, which can differ from getBucketCount.
  setCounter(c, Id::BucketCount, static_cast<std::int64_t>(mImpl->buckets.size()));
  setCounter(c, Id::BucketWidth, mImpl->bucketWidth);
  setCounter(c, Id::RangeMinimum, mImpl->rangeMinimum);
  setCounter(c, Id::RangeMaximum, mImpl->rangeMaximum);
  // The first entry of the result's timestamp array, or 0 when the array is empty.
  setCounter(c, Id::Timestamp, result.timestampArray.empty() ? 0 : result.timestampArray.front());
  setCounter(c, Id::PacketCount, total.mPacketCount);
  setCounter(c, Id::ByteCount, total.mByteCount);
  setCounter(c, Id::FramesizeMinimum, total.mFramesizeMin);
  setCounter(c, Id::FramesizeMaximum, total.mFramesizeMax);
  setCounter(c, Id::TimestampFirst, result.timestampFirst);
  setCounter(c, Id::TimestampLast, result.timestampLast);
  setCounter(c, Id::PacketCountInvalid, total.mPacketCountInvalid);
  setCounter(c, Id::MinimumLatency, total.mLatencyMin);
  setCounter(c, Id::MaximumLatency, total.mLatencyMax);
  setCounter(c, Id::AverageLatency, total.mLatencyAvg);
  setCounter(c, Id::Jitter, total.mJitter);
}

std::int64_t RPCLatencyDistribution::durationContribution() const { return getDuration(); }

void RPCLatencyDistribution::validate(const DeviceCapabilities& capabilities) const {
  if (!capabilities.latencyDistribution) {
    throw ValidationFailedException("Latency Distribution trigger configured, but not supported!");
  }
  validateFilter(capabilities, "LatencyDistribution");
}

}  // namespace Calverin
