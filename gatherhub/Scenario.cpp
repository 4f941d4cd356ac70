/*
 * Keeps one scenario's test objects in maps keyed by index. Every kind draws its index from the
 * one shared counter. One mutex guards the fields; a separate settings mutex serialises the
 * objects' own setters. The getters return copies taken under the lock, so validation, duration
 * and result dispatch iterate without holding it. validate checks every object and its ports and
 * then draws a fresh scenario id. processResults routes each flow of a result record to the object
 * with that index.
 */
#include <Calverin/Scenario.h>

#include <Calverin/Communication/Exceptions.h>
#include <Calverin/GHDaemon.h>
#include <Calverin/MobileDevice.h>
#include <Calverin/RPCHTTPClient.h>
#include <Calverin/RPCLatencyBasic.h>
#include <Calverin/RPCLatencyDistribution.h>
#include <Calverin/RPCNetworkInfoMonitor.h>
#include <Calverin/RPCStream.h>
#include <Calverin/RPCTriggerBasic.h>
#include <Calverin/ThrowLog.h>
#include <Calverin/ValidationFailedException.h>

#include <algorithm>
#include <ctime>
#include <random>
#include <set>
#include <sstream>

namespace Calverin {

namespace {

// A port that is already in `used` refuses the scenario.
void claimPort(std::set<std::int64_t>& used, std::int64_t port, const char* protocol) {
  // insert reports false when the port is already present, which is the only case that throws.
  if (used.insert(port).second) return;
  std::ostringstream text;
  text << "Scenario validation failed: " << protocol << " port " << port << " already in use";
  throw ValidationFailedException(text.str());
}

template <typename Map>
typename Map::mapped_type find(const Map& map, std::int64_t index) {
  const auto found = map.find(index);
  // An absent index yields an empty pointer, so callers can test the result in an if.
  return found == map.end() ? nullptr : found->second;
}

}  // namespace

// Returns an id in 1..1000000. For example, a draw of 4294*999999+5 gives quotient 999999 and id
// 1000000. Any draw of 4294000000 or more gives a quotient of at least 1000000 and is drawn again.
std::int32_t drawScenarioId() {
  static std::mutex generatorMutex;
  // The generator is shared by every scenario and seeded once from the wall clock; the mutex
  // serialises its use.
  static std::mt19937 generator(static_cast<std::mt19937::result_type>(std::time(nullptr)));
  std::lock_guard<std::mutex> lock(generatorMutex);
  for (;;) {
    // 4294 = (2^32 - 1) / 1000000: the quotients below 1000000 are equally likely.
    const std::uint32_t quotient = generator() / 4294u;
    if (quotient < 1000000u) return static_cast<std::int32_t>(quotient) + 1;
  }
}

struct Scenario::Impl {
  mutable std::mutex mutex;  // the fields below
  std::int32_t id = drawScenarioId();
  // Indices are never reused: removing an object leaves the counter where it is.
  std::int32_t nextIndex = 0;
  HTTPClients httpClients;
  Triggers triggers;
  Streams streams;
  LatencyBasics latencyBasics;
  LatencyDistributions latencyDistributions;
  NetworkInfoMonitors monitors;
  std::int64_t duration = 0;
  mutable std::mutex settingsMutex;

  // Under `mutex`.
  template <typename Object>
  std::shared_ptr<Object> add(Scenario& owner, std::map<std::int64_t, std::shared_ptr<Object>>& objects) {
    auto object = std::make_shared<Object>(owner, nextIndex);
    nextIndex += 1;
    objects[object->getIndex()] = object;
    return object;
  }

  template <typename Object>
  void remove(std::map<std::int64_t, std::shared_ptr<Object>>& objects, const Object& object) {
    std::shared_ptr<Object> removed;  // released after the lock
    std::lock_guard<std::mutex> lock(mutex);
    const auto found = objects.find(object.getIndex());
    if (found == objects.end()) return;
    removed = std::move(found->second);
    objects.erase(found);
  }

  template <typename Map>
  Map copy(const Map& objects) const {
    std::lock_guard<std::mutex> lock(mutex);
    return objects;
  }
};

// The last owner's release does not delete directly; the deleter posts the deletion to the RPC
// thread. The shared unique_ptr makes the lambda copyable, and it still deletes the scenario if
// the task is dropped unrun.
std::shared_ptr<Scenario> Scenario::Create() {
  return std::shared_ptr<Scenario>(new Scenario(), [](Scenario* scenario) {
    auto owned = std::make_shared<std::unique_ptr<Scenario>>(scenario);
    GHDaemon::RunOnRpcThread([owned] { owned->reset(); });
  });
}

Scenario::Scenario() : mImpl(new Impl()) {}

Scenario::~Scenario() = default;

std::int32_t Scenario::id() const {
  std::lock_guard<std::mutex> lock(mImpl->mutex);
  return mImpl->id;
}

void Scenario::setDuration(std::int64_t duration) {
  std::lock_guard<std::mutex> lock(mImpl->mutex);
  mImpl->duration = duration;
}

// The configured value is read under the lock, but objects are queried on copies, because
// durationContribution may throw or take the settings lock. Example: configured 0, a trigger with
// 5 and a stream with 8 give 8.
std::int64_t Scenario::getDuration() const {
  std::int64_t configured = 0;
  {
    std::lock_guard<std::mutex> lock(mImpl->mutex);
    configured = mImpl->duration;
  }
  std::int64_t longest = 0;
  const auto lengthen = [&longest](const auto& objects) {
    for (const auto& object : objects) longest = std::max(longest, object.second->durationContribution());
  };
  lengthen(getHTTPClients());
  lengthen(getTriggers());
  lengthen(getStreams());
  lengthen(getLatencyBasics());
  lengthen(getLatencyDistributions());
  return std::max(longest, configured);
}

std::shared_ptr<RPCHTTPClient> Scenario::addHTTPClient() {
  std::lock_guard<std::mutex> lock(mImpl->mutex);
  return mImpl->add(*this, mImpl->httpClients);
}

std::shared_ptr<RPCTriggerBasic> Scenario::addTrigger() {
  std::lock_guard<std::mutex> lock(mImpl->mutex);
  return mImpl->add(*this, mImpl->triggers);
}

std::shared_ptr<RPCStream> Scenario::addStream() {
  std::lock_guard<std::mutex> lock(mImpl->mutex);
  return mImpl->add(*this, mImpl->streams);
}

std::shared_ptr<RPCLatencyBasic> Scenario::addLatencyBasic() {
  std::lock_guard<std::mutex> lock(mImpl->mutex);
  return mImpl->add(*this, mImpl->latencyBasics);
}

std::shared_ptr<RPCLatencyDistribution> Scenario::addLatencyDistribution() {
  std::lock_guard<std::mutex> lock(mImpl->mutex);
  return mImpl->add(*this, mImpl->latencyDistributions);
}

std::shared_ptr<RPCNetworkInfoMonitor> Scenario::addNetworkInfoMonitor() {
  std::lock_guard<std::mutex> lock(mImpl->mutex);
  // At most one monitor may exist at a time; a second add throws NotAllowed.
  if (!mImpl->monitors.empty()) GH_THROW(NotAllowed, std::string("Only 1 network monitor object is allowed for now."));
  return mImpl->add(*this, mImpl->monitors);
}

void Scenario::removeHTTPClient(const RPCHTTPClient& client) { mImpl->remove(mImpl->httpClients, client); }
void Scenario::removeTrigger(const RPCTriggerBasic& trigger) { mImpl->remove(mImpl->triggers, trigger); }
void Scenario::removeStream(const RPCStream& stream) { mImpl->remove(mImpl->streams, stream); }
void Scenario::removeLatencyBasic(const RPCLatencyBasic& latency) { mImpl->remove(mImpl->latencyBasics, latency); }
void Scenario::removeLatencyDistribution(const RPCLatencyDistribution& distribution) {
  mImpl->remove(mImpl->latencyDistributions, distribution);
}
void Scenario::removeNetworkInfoMonitor(const RPCNetworkInfoMonitor& monitor) {
  mImpl->remove(mImpl->monitors, monitor);
}

Scenario::HTTPClients Scenario::getHTTPClients() const { return mImpl->copy(mImpl->httpClients); }
Scenario::Triggers Scenario::getTriggers() const { return mImpl->copy(mImpl->triggers); }
Scenario::Streams Scenario::getStreams() const { return mImpl->copy(mImpl->streams); }
Scenario::LatencyBasics Scenario::getLatencyBasics() const { return mImpl->copy(mImpl->latencyBasics); }
Scenario::LatencyDistributions Scenario::getLatencyDistributions() const {
  return mImpl->copy(mImpl->latencyDistributions);
}
Scenario::NetworkInfoMonitors Scenario::getNetworkInfoMonitors() const { return mImpl->copy(mImpl->monitors); }

// Validation order is triggers, latency basics, streams, HTTP clients, distributions; the first
// failure throws and leaves the id unchanged.
void Scenario::validate(const MobileDevice& device) {
  const DeviceCapabilities capabilities = device.capabilities();
  const bool current = isAppVersionAtLeast(device.deviceInfo().appVersionParts);
  std::set<std::int64_t> tcpPorts;
  // Triggers and basic latencies share one set, so a trigger and a latency basic on the same
  // destination port clash. Stream ports clash only with each other, and these UDP checks run only
  // for older app versions.
  std::set<std::int64_t> receivePorts;
  std::set<std::int64_t> streamPorts;
  for (const auto& trigger : getTriggers()) {
    trigger.second->validate(capabilities);
    if (!current) claimPort(receivePorts, trigger.second->getFilterDestinationUdpPort(), "UDP");
  }
  for (const auto& latency : getLatencyBasics()) {
    latency.second->validate(capabilities);
    if (!current) claimPort(receivePorts, latency.second->getFilterDestinationUdpPort(), "UDP");
  }
  for (const auto& stream : getStreams()) {
    stream.second->validate(capabilities);
    if (!current) claimPort(streamPorts, stream.second->getLocalPort(), "UDP");
  }
  for (const auto& client : getHTTPClients()) {
    client.second->validate(capabilities);
    claimPort(tcpPorts, client.second->getLocalPort(), "TCP");
  }
  for (const auto& distribution : getLatencyDistributions()) distribution.second->validate(capabilities);
  // A new identifier, never the one before: results of the earlier run must not pass for
  // this one's.
  std::lock_guard<std::mutex> lock(mImpl->mutex);
  // The loop ensures the new id differs from the old one even when a draw repeats it.
  std::int32_t next = drawScenarioId();
  while (next == mImpl->id) next = drawScenarioId();
  mImpl->id = next;
}

// Each flow index matches at most one object, because all kinds share the index counter. Flows
// whose index has no object, such as removed ones, are skipped without error.
void Scenario::processResults(const std::shared_ptr<const ScenarioResultObject>& record) {
  if (!record) return;
  const Triggers triggers = getTriggers();
  const LatencyBasics latencyBasics = getLatencyBasics();
  const LatencyDistributions distributions = getLatencyDistributions();
  const Streams streams = getStreams();
  const HTTPClients clients = getHTTPClients();
  for (const auto& flow : record->flows) {
    if (auto trigger = find(triggers, flow.first)) {
      trigger->processResults(flow.second);
    } else if (auto latency = find(latencyBasics, flow.first)) {
      latency->processResults(flow.second);
    } else if (auto distribution = find(distributions, flow.first)) {
      distribution->processResults(flow.second);
    } else if (auto stream = find(streams, flow.first)) {
      stream->processResults(flow.second);
    } else if (auto client = find(clients, flow.first)) {
      client->processResults(flow.second);
    }
  }
  const NetworkInfoMonitors monitors = getNetworkInfoMonitors();
  for (const auto& set : record->monitors) {
    if (auto monitor = find(monitors, set.first)) monitor->processResults(set.second);
  }
}

std::mutex& Scenario::settingsMutex() const { return mImpl->settingsMutex; }

}  // namespace Calverin
