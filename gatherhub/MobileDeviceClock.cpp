// The device's clock offset, estimated from quick reply round trips, and the correction
// of the results that the device timestamps with its own clock.

#include "MobileDeviceImpl.h"

#include <Calverin/Logging/LogHelper.h>
#include <Calverin/Logging/LogText.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>

namespace Calverin {

namespace {

// The bound grows by 5 % so that slower round trips are let in again over time.
std::int64_t raisedBound(std::int64_t bound) {
  // Adds 5 % and rounds to nearest: 1000 becomes 1050. Anything at or above 2^63 clamps to the
  // int64 maximum.
  const double raised = static_cast<double>(bound) * 1.05 + 0.5;
  if (raised >= 9223372036854775808.0) return std::numeric_limits<std::int64_t>::max();
  return static_cast<std::int64_t>(raised);
}

}  // namespace

void MobileDevice::setParameter(MobileDeviceVariables variable, std::chrono::nanoseconds value) {
  std::lock_guard<std::mutex> lock(impl->stateMutex);
  switch (variable) {
    case MobileDeviceVariables::HeartbeatInterval:
      // The interval is stored in nanoseconds; the next three parameters are accepted and ignored.
      impl->settings.heartbeatInterval = value.count();
      return;
    case MobileDeviceVariables::HeartbeatConnectTimeout:
    case MobileDeviceVariables::AbortDetectionInterval:
    case MobileDeviceVariables::ScenarioStartTime:
      return;
    case MobileDeviceVariables::LocalTime:
      break;
    default: {
      const auto number = static_cast<std::int32_t>(variable);
      FV_LOG(CRITICAL) << (number < 1 || number > 25 ? "Unknown Mobile device parameter"
                                                     : "Wrong parameter value type for Mobile Device parameter");
      std::abort();
    }
  }

  Impl& d = *impl;
  if (d.samplePending) {
    // The device read its clock halfway through the round trip.
    const std::int64_t sample = d.lastRoundTrip / 2 + d.lastReplyTime - value.count();
    d.clockSamples.push_back(sample);
    d.sortedSamples.assign(d.clockSamples.begin(), d.clockSamples.end());
    std::sort(d.sortedSamples.begin(), d.sortedSamples.end());
    // The offset is the median of all samples, taking the upper middle for an even count:
    // {3,1,2,4} sorts to {1,2,3,4} and gives 3.
    d.settings.timeOffset = d.sortedSamples[d.sortedSamples.size() / 2];
    d.samplePending = false;
  }
  // The bound is raised on every LocalTime answer, whether or not a sample was taken, so the gate
  // slowly loosens.
  d.roundTripBound = raisedBound(d.roundTripBound);
  FV_LOG(INFO) << "Device " << Logging::LogText(d.info.givenName) << " (" << Logging::LogText(d.info.uuid) << ") updated its time offset to "
               << d.settings.timeOffset / 1000 << " us!";
}

// Only a round trip faster than the best so far arms a sample. The sample then uses whatever round
// trip and reply time were recorded last before the LocalTime answer arrives.
void MobileDevice::recordReplyRoundTrip(std::int64_t arrival, std::int64_t replyTime) {
  std::lock_guard<std::mutex> lock(impl->stateMutex);
  const std::int64_t roundTrip = arrival - replyTime;
  impl->lastRoundTrip = roundTrip;
  if (roundTrip < impl->roundTripBound) {
    impl->roundTripBound = roundTrip;
    impl->samplePending = true;
  }
  impl->lastReplyTime = replyTime;
}

std::int64_t MobileDevice::timeOffset() const {
  std::lock_guard<std::mutex> lock(impl->stateMutex);
  return impl->settings.timeOffset;
}

void MobileDevice::correctResults(const ScenarioResultObject& results) {
  std::int64_t correction = 0;
  {
    std::lock_guard<std::mutex> lock(impl->stateMutex);
    // The offset is truncated toward zero to a multiple of offsetStep: with a step of 1000000,
    // 2345678 becomes 2000000 and -1500000 becomes -1000000.
    correction = (impl->settings.timeOffset / impl->offsetStep) * impl->offsetStep;
  }
  FV_LOG(INFO) << "Correcting the results: " << correction;

  // The caller's results stay untouched; a shifted copy replaces any stored results for the same
  // scenario id.
  auto corrected = std::make_shared<ScenarioResultObject>(results);
  for (auto& flow : corrected->flows) {
    for (auto& time : flow.second.timestampArray) time += correction;
    for (auto& snapshot : flow.second.snapshots) snapshot.timestamp += correction;
  }
  for (auto& set : corrected->monitors) {
    for (auto& sample : set.second.results) {
      if (sample) sample->shiftTime(correction);
    }
  }
  std::lock_guard<std::mutex> lock(impl->stateMutex);
  impl->results[corrected->scenarioId] = std::move(corrected);
}

}  // namespace Calverin
