#include <Calverin/Scenario.h>

#include <Calverin/GHDaemon.h>
#include <Calverin/MobileDevice.h>
#include <Calverin/RPCStream.h>
#include <Calverin/RPCTriggerBasic.h>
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
  if (used.insert(port).second) return;
  std::ostringstream text;
  text << "Scenario validation failed: " << protocol << " port " << port << " already in use";
  throw ValidationFailedException(text.str());
}

template <typename Map>
typename Map::mapped_type find(const Map& map, std::int64_t index) {
  const auto found = map.find(index);
  return found == map.end() ? nullptr : found->second;
}

}  // namespace

std::int32_t drawScenarioId() {
  static std::mutex generatorMutex;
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
  std::int32_t nextIndex = 0;
  Triggers triggers;
  Streams streams;
  std::int64_t duration = 0;
  mutable std::mutex settingsMutex;
};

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

std::int64_t Scenario::getDuration() const {
  std::int64_t configured = 0;
  {
    std::lock_guard<std::mutex> lock(mImpl->mutex);
    configured = mImpl->duration;
  }
  std::int64_t longest = 0;
  for (const auto& trigger : getTriggers()) longest = std::max(longest, trigger.second->durationContribution());
  for (const auto& stream : getStreams()) longest = std::max(longest, stream.second->durationContribution());
  return std::max(longest, configured);
}

std::shared_ptr<RPCTriggerBasic> Scenario::addTrigger() {
  std::lock_guard<std::mutex> lock(mImpl->mutex);
  auto trigger = std::make_shared<RPCTriggerBasic>(*this, mImpl->nextIndex);
  mImpl->nextIndex += 1;
  mImpl->triggers[trigger->getIndex()] = trigger;
  return trigger;
}

std::shared_ptr<RPCStream> Scenario::addStream() {
  std::lock_guard<std::mutex> lock(mImpl->mutex);
  auto stream = std::make_shared<RPCStream>(*this, mImpl->nextIndex);
  mImpl->nextIndex += 1;
  mImpl->streams[stream->getIndex()] = stream;
  return stream;
}

void Scenario::removeTrigger(const RPCTriggerBasic& trigger) {
  std::shared_ptr<RPCTriggerBasic> removed;  // released after the lock
  std::lock_guard<std::mutex> lock(mImpl->mutex);
  const auto found = mImpl->triggers.find(trigger.getIndex());
  if (found == mImpl->triggers.end()) return;
  removed = std::move(found->second);
  mImpl->triggers.erase(found);
}

void Scenario::removeStream(const RPCStream& stream) {
  std::shared_ptr<RPCStream> removed;
  std::lock_guard<std::mutex> lock(mImpl->mutex);
  const auto found = mImpl->streams.find(stream.getIndex());
  if (found == mImpl->streams.end()) return;
  removed = std::move(found->second);
  mImpl->streams.erase(found);
}

Scenario::Triggers Scenario::getTriggers() const {
  std::lock_guard<std::mutex> lock(mImpl->mutex);
  return mImpl->triggers;
}

Scenario::Streams Scenario::getStreams() const {
  std::lock_guard<std::mutex> lock(mImpl->mutex);
  return mImpl->streams;
}

void Scenario::validate(const MobileDevice& device) {
  const DeviceCapabilities capabilities = device.capabilities();
  const bool current = isAppVersionAtLeast(device.deviceInfo().appVersionParts);
  std::set<std::int64_t> receivePorts;
  std::set<std::int64_t> streamPorts;
  for (const auto& trigger : getTriggers()) {
    trigger.second->validate(capabilities);
    if (!current) claimPort(receivePorts, trigger.second->getFilterDestinationUdpPort(), "UDP");
  }
  for (const auto& stream : getStreams()) {
    stream.second->validate(capabilities);
    if (!current) claimPort(streamPorts, stream.second->getLocalPort(), "UDP");
  }
  // A new identifier, never the one before: results of the earlier run must not pass for
  // this one's.
  std::lock_guard<std::mutex> lock(mImpl->mutex);
  std::int32_t next = drawScenarioId();
  while (next == mImpl->id) next = drawScenarioId();
  mImpl->id = next;
}

void Scenario::processResults(const std::shared_ptr<const ScenarioResultObject>& record) {
  if (!record) return;
  const Triggers triggers = getTriggers();
  const Streams streams = getStreams();
  for (const auto& flow : record->flows) {
    if (auto trigger = find(triggers, flow.first)) {
      trigger->processResults(flow.second);
    } else if (auto stream = find(streams, flow.first)) {
      stream->processResults(flow.second);
    }
  }
}

std::mutex& Scenario::settingsMutex() const { return mImpl->settingsMutex; }

}  // namespace Calverin
