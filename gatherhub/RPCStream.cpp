/*
 * Holds the settings of one UDP stream of a scenario, its single frame and its transmit counter
 * histories. Each setter checks its value first and then stores it under the scenario's settings
 * mutex, while the getters read without locking. processResults rebuilds the interval and
 * cumulative histories from a result and passes the result on to every frame. validate checks the
 * settings and each frame against the device capabilities. durationContribution gives the stream's
 * share of the scenario duration.
 */
#include <Calverin/RPCStream.h>

#include <Calverin/Communication/Exceptions.h>
#include <Calverin/CounterHistory.h>
#include <Calverin/GHDaemon.h>
#include <Calverin/Logging/LogHelper.h>
#include <Calverin/RPCFrame.h>
#include <Calverin/Scenario.h>
#include <Calverin/ThrowLog.h>
#include <Calverin/ValidationFailedException.h>

#include <algorithm>
#include <mutex>

namespace Calverin {

namespace {

using Id = Communication::Stream::CounterId;

// Each numeric setting with its lowest allowed value; InvalidConfig with the value.
std::int64_t checkedAtLeast(std::int64_t value, std::int64_t lowest) {
  // A value below lowest throws, so setNumberOfFrames(0) is refused while setInitialTimeToWait(0)
  // is allowed.
  if (value < lowest) GH_THROW(InvalidConfig, value);
  return value;
}

}  // namespace

struct RPCStream::Impl {
  explicit Impl(Scenario& owner) : scenario(owner) {}

  std::int64_t initialTimeToWait = 0;
  std::int64_t numberOfFrames = 0;
  std::int64_t typeOfService = 0;
  std::int64_t interFrameGap = 0;
  std::int64_t localPort = 0;
  std::int64_t remotePort = 0;
  IPAddress remoteAddress;
  Frames frames;
  Scenario& scenario;
  std::vector<CounterMap> cumulativeHistory;
  std::vector<CounterMap> intervalHistory;

  // Every setter stores through here, so a field is written only while the scenario's settings
  // mutex is held. The check in the argument runs before that, outside the lock.
  template <typename T>
  void store(T& field, T value) {
    std::lock_guard<std::mutex> lock(scenario.settingsMutex());
    field = std::move(value);
  }
};

RPCStream::RPCStream(Scenario& scenario, std::int32_t index)
    : RPC::ServerObject<RPCStream>(GHDaemon::Instance()), ScenarioObject(index), mImpl(new Impl(scenario)) {}

RPCStream::~RPCStream() { FV_LOG(TRACE) << "RPCStream:" << __LINE__ << ": ~RPCStream"; }

std::int64_t RPCStream::getInitialTimeToWait() const { return mImpl->initialTimeToWait; }
void RPCStream::setInitialTimeToWait(std::int64_t wait) { mImpl->store(mImpl->initialTimeToWait, checkedAtLeast(wait, 0)); }

std::int64_t RPCStream::getNumberOfFrames() const { return mImpl->numberOfFrames; }
void RPCStream::setNumberOfFrames(std::int64_t count) { mImpl->store(mImpl->numberOfFrames, checkedAtLeast(count, 1)); }

std::int64_t RPCStream::getTypeOfService() const { return mImpl->typeOfService; }
void RPCStream::setTypeOfService(std::int64_t tos) {
  // Type of service must lie in 0..255: the upper bound is checked here, the lower bound by
  // checkedAtLeast.
  if (tos > 255) GH_THROW(InvalidConfig, tos);
  mImpl->store(mImpl->typeOfService, checkedAtLeast(tos, 0));
}

std::int64_t RPCStream::getInterFrameGap() const { return mImpl->interFrameGap; }
void RPCStream::setInterFrameGap(std::int64_t gap) { mImpl->store(mImpl->interFrameGap, checkedAtLeast(gap, 1)); }

std::int64_t RPCStream::getIntervalDuration() const { return kIntervalDuration; }
// No value is stored, so getIntervalDuration keeps returning kIntervalDuration.
void RPCStream::setIntervalDuration(std::int64_t duration) { CheckIntervalDuration(duration); }

std::int64_t RPCStream::getLocalPort() const { return mImpl->localPort; }
void RPCStream::setLocalPort(std::int64_t port) { mImpl->store(mImpl->localPort, CheckedPortNumber(port)); }

std::int64_t RPCStream::getRemotePort() const { return mImpl->remotePort; }
void RPCStream::setRemotePort(std::int64_t port) { mImpl->store(mImpl->remotePort, CheckedPortNumber(port)); }

IPAddress RPCStream::getRemoteAddress() const { return mImpl->remoteAddress; }
std::string RPCStream::getRemoteAddressText() const { return mImpl->remoteAddress.toString(); }
// The text is parsed before the lock is taken.
void RPCStream::setRemoteAddress(const std::string& text) { mImpl->store(mImpl->remoteAddress, ParsedAddress(text)); }

std::shared_ptr<RPCFrame> RPCStream::createFrame() {
  // A stream holds at most one frame, so a second createFrame throws OnlyOneFrameAllowed.
  if (!mImpl->frames.empty()) GH_THROW(OnlyOneFrameAllowed);
  auto frame = std::make_shared<RPCFrame>(*this);
  std::lock_guard<std::mutex> lock(mImpl->scenario.settingsMutex());
  mImpl->frames.push_back(frame);
  return frame;
}

void RPCStream::removeFrame(const RPCFrame& frame) {
  Frames removed;  // released after the lock
  std::lock_guard<std::mutex> lock(mImpl->scenario.settingsMutex());
  auto& frames = mImpl->frames;
  // stable_partition keeps the other frames in their order and moves those matching frame by
  // address to the tail. They move into removed, which is destroyed after the lock guard, so the
  // frames are released after the mutex. A frame not in the list changes nothing.
  const auto kept = std::stable_partition(frames.begin(), frames.end(),
                                          [&frame](const std::shared_ptr<RPCFrame>& f) { return f.get() != &frame; });
  removed.assign(std::make_move_iterator(kept), std::make_move_iterator(frames.end()));
  frames.erase(kept, frames.end());
}

// Returns a copy of the pointer list, so processResults loops over a snapshot even if frames are
// added or removed meanwhile.
RPCStream::Frames RPCStream::getFrames() const { return mImpl->frames; }

Scenario& RPCStream::scenario() const { return mImpl->scenario; }

RPCStream::CounterMap RPCStream::getCounters() const {
  // Before any result: zero packet and byte counts, a zero timestamp and the fixed interval
  // duration.
  if (mImpl->cumulativeHistory.empty()) {
    CounterMap empty;
    empty.add(Id::PacketCount, 0);
    empty.add(Id::ByteCount, 0);
    empty.add(Id::Timestamp, 0);
    empty.add(Id::IntervalDuration, kIntervalDuration);
    return empty;
  }
  return mImpl->cumulativeHistory.back();
}

std::vector<RPCStream::CounterMap> RPCStream::historyCounters() { return TakeHistoryKeepingLast(mImpl->intervalHistory); }

std::vector<RPCStream::CounterMap> RPCStream::cumulativeHistoryCounters() {
  return TakeHistoryKeepingLast(mImpl->cumulativeHistory);
}

void RPCStream::destroy() {
  const auto self = shared_from_this();
  std::lock_guard<std::mutex> lock(mImpl->scenario.settingsMutex());
  mImpl->scenario.removeStream(*this);
}

void RPCStream::processResults(const ResultObject& result) {
  RebuildTransmitHistories(result, true, mImpl->intervalHistory, mImpl->cumulativeHistory);
  // The frames see the same result after the stream's own histories are rebuilt.
  for (const auto& frame : getFrames()) frame->processResults(result);
}

std::int64_t RPCStream::durationContribution() const {
  // Example: 100 frames with a gap of 1000000 and an initial wait of 5000000 give 105000000.
  return mImpl->numberOfFrames * mImpl->interFrameGap + mImpl->initialTimeToWait;
}

void RPCStream::validate(const DeviceCapabilities& capabilities) const {
  // The checks run in order and the first failure throws, so the message names the first failing
  // check.
  CheckAddressFamily(capabilities, mImpl->remoteAddress, "Stream's Destination address is invalid");
  CheckPositive(mImpl->localPort, "Stream's source UDP port number not configured");
  CheckPositive(mImpl->remotePort, "Stream's destination UDP port number not configured");
  // Zero means never set, because setNumberOfFrames refuses values below 1.
  if (mImpl->numberOfFrames == 0) throw ValidationFailedException("NumberOfFrames is not configured");
  CheckPositive(mImpl->interFrameGap, "InterFrameGap is not configured");
  if (mImpl->frames.empty()) throw ValidationFailedException("Stream should have at least 1 frame");
  // Each frame is validated against the same capabilities, after every stream setting has passed.
  for (const auto& frame : mImpl->frames) frame->validate(capabilities);
}

}  // namespace Calverin
