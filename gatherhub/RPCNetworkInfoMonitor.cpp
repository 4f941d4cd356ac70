/*
 * Collects the network-info samples of a scenario for RPC clients. processResults replaces the
 * sample list with one entry for each NetworkInfoMonitorResult in a result set, its time truncated
 * to a multiple of the configured interval. history then hands the samples over and leaves the
 * list empty. The object's own mutex guards the samples and the interval. setIntervalDuration also
 * takes the scenario's settings mutex, always before the object's own.
 */
#include <Calverin/RPCNetworkInfoMonitor.h>

#include <Calverin/Communication/Exceptions.h>
#include <Calverin/GHDaemon.h>
#include <Calverin/Logging/LogHelper.h>
#include <Calverin/NetworkInfoMonitorResult.h>
#include <Calverin/Scenario.h>
#include <Calverin/ThrowLog.h>

#include <mutex>
#include <vector>

namespace Calverin {

using Communication::MobileDevice::NetworkInfoSample;

struct RPCNetworkInfoMonitor::Impl {
  explicit Impl(Scenario& owner) : scenario(owner) {}

  Scenario& scenario;
  // The samples and the interval: results may be stored while a client reads them.
  mutable std::mutex mutex;
  std::vector<NetworkInfoSample> history;
  std::int64_t intervalDuration = 1000000000;
};

RPCNetworkInfoMonitor::RPCNetworkInfoMonitor(Scenario& scenario, std::int32_t index)
    : RPC::ServerObject<RPCNetworkInfoMonitor>(GHDaemon::Instance()), ScenarioObject(index), mImpl(new Impl(scenario)) {}

RPCNetworkInfoMonitor::~RPCNetworkInfoMonitor() {
  FV_LOG(TRACE) << "RPCNetworkInfoMonitor.cpp:" << __LINE__ << ": ~RPCNetworkInfoMonitor";
}

std::int64_t RPCNetworkInfoMonitor::getIntervalDuration() const {
  std::lock_guard<std::mutex> lock(mImpl->mutex);
  return mImpl->intervalDuration;
}

void RPCNetworkInfoMonitor::setIntervalDuration(std::int64_t duration) {
  // Sample times are rounded by a division by the interval.
  if (duration <= 0) GH_THROW(InvalidConfig, duration);
  // Lock order: the scenario's settings mutex first, then the object's mutex.
  std::lock_guard<std::mutex> settings(mImpl->scenario.settingsMutex());
  std::lock_guard<std::mutex> lock(mImpl->mutex);
  mImpl->intervalDuration = duration;
}

Communication::MobileDevice::NetworkInfoMonitorResultHistory RPCNetworkInfoMonitor::history() {
  Communication::MobileDevice::NetworkInfoMonitorResultHistory result;
  {
    std::lock_guard<std::mutex> lock(mImpl->mutex);
    // The swap moves the samples out under the lock, so a second call before the next
    // processResults returns none. The timestamp is read after the lock is released.
    result.samples.swap(mImpl->history);
  }
  result.timestamp = realTimeNow();
  return result;
}

void RPCNetworkInfoMonitor::destroy() {
  const auto self = shared_from_this();
  std::lock_guard<std::mutex> lock(mImpl->scenario.settingsMutex());
  mImpl->scenario.removeNetworkInfoMonitor(*this);
}

void RPCNetworkInfoMonitor::processResults(const MonitorResultSet& set) {
  std::lock_guard<std::mutex> lock(mImpl->mutex);
  mImpl->history.clear();
  // The interval is read once, so every sample of one result set uses the same interval.
  const std::int64_t interval = mImpl->intervalDuration;
  for (const auto& result : set.results) {
    // Results of any other type in the set are skipped.
    const auto sample = std::dynamic_pointer_cast<const NetworkInfoMonitorResult>(result);
    if (!sample) continue;
    NetworkInfoSample entry;
    // Integer division truncates. With interval 1000000000 and timestamp 3700000000 the time is
    // 3000000000; a negative timestamp rounds toward zero.
    entry.time = interval * (sample->timestamp / interval);
    entry.intervalDuration = interval;
    entry.networkInfo = Communication::MobileDevice::ConvertNetworkInfo(sample->interfaces);
    mImpl->history.push_back(std::move(entry));
  }
}

}  // namespace Calverin
