/*
 * Exposes one frame of an RPC stream as an RPC server object, holding its raw bytes, its time-tag
 * settings and the counter histories built from results. Setters take the scenario's settings
 * mutex, reached through the owning stream. processResults refills the histories, and the two
 * history getters hand them over by swapping, which leaves them empty.
 */
#include <Calverin/RPCFrame.h>

#include <Calverin/GHDaemon.h>
#include <Calverin/Logging/LogHelper.h>
#include <Calverin/RPCStream.h>
#include <Calverin/Scenario.h>
#include <Calverin/ValidationFailedException.h>

#include <mutex>

namespace Calverin {

struct RPCFrame::Impl {
  explicit Impl(RPCStream& owner) : stream(owner) {}

  std::vector<std::uint8_t> content;
  RPCStream& stream;
  CounterMap cumulativeSnapshot;
  std::vector<CounterMap> cumulativeHistory;
  std::vector<CounterMap> intervalHistory;
  TimeTagSettings timeTag;

  // Found through the stream each time, so the frame shares the scenario's one settings lock.
  std::mutex& settingsMutex() const { return stream.scenario().settingsMutex(); }
};

RPCFrame::RPCFrame(RPCStream& stream) : RPC::ServerObject<RPCFrame>(GHDaemon::Instance()), mImpl(new Impl(stream)) {}

RPCFrame::~RPCFrame() { FV_LOG(TRACE) << "RPCFrame:" << __LINE__ << ": ~RPCFrame"; }

std::string RPCFrame::getBytes() const {
  static const char kDigits[] = "0123456789abcdef";
  std::string text;
  text.reserve(mImpl->content.size() * 2);
  for (const std::uint8_t byte : mImpl->content) {
    // Lower-case hex, high nibble first: byte 0xA5 gives "a5", so the text is twice as long as the
    // content.
    text.push_back(kDigits[byte >> 4]);
    text.push_back(kDigits[byte & 0xF]);
  }
  return text;
}

void RPCFrame::setBytes(std::vector<std::uint8_t> bytes) {
  std::lock_guard<std::mutex> lock(mImpl->settingsMutex());
  // Swapping moves the new bytes in without copying; the old content leaves with the parameter.
  mImpl->content.swap(bytes);
}

const RPCFrame::TimeTagSettings& RPCFrame::tagSettings() const { return mImpl->timeTag; }

void RPCFrame::enableTag(bool enabled) {
  std::lock_guard<std::mutex> lock(mImpl->settingsMutex());
  mImpl->timeTag.enabled = enabled;
}

void RPCFrame::setTagPosition(std::int32_t position) {
  std::lock_guard<std::mutex> lock(mImpl->settingsMutex());
  mImpl->timeTag.position = position;
}

void RPCFrame::validate(const DeviceCapabilities& capabilities) const {
  if (mImpl->timeTag.enabled && !capabilities.latencyTaggedStream) {
    throw ValidationFailedException("Latency tagged-stream configured, but not supported!");
  }
}

void RPCFrame::processResults(const ResultObject& result) {
  RebuildTransmitHistories(result, false, mImpl->intervalHistory, mImpl->cumulativeHistory);
  // The last cumulative entry is kept apart so it still answers after cumulativeHistoryCounters
  // has emptied the history. An empty rebuild keeps the previous snapshot.
  if (!mImpl->cumulativeHistory.empty()) mImpl->cumulativeSnapshot = mImpl->cumulativeHistory.back();
}

const RPCFrame::CounterMap& RPCFrame::cumulativeSnapshot() const { return mImpl->cumulativeSnapshot; }

std::vector<RPCFrame::CounterMap> RPCFrame::cumulativeHistoryCounters() {
  std::vector<CounterMap> taken;
  taken.swap(mImpl->cumulativeHistory);
  return taken;
}

std::vector<RPCFrame::CounterMap> RPCFrame::historyCounters() {
  std::vector<CounterMap> taken;
  taken.swap(mImpl->intervalHistory);
  return taken;
}

std::int64_t RPCFrame::getIntervalDuration() const { return mImpl->stream.getIntervalDuration(); }

void RPCFrame::setIntervalDuration(std::int64_t duration) { mImpl->stream.setIntervalDuration(duration); }

void RPCFrame::destroy() {
  // Holding a shared reference keeps this object alive while removeFrame runs, even if the stream
  // held its last owner.
  const auto self = shared_from_this();
  mImpl->stream.removeFrame(*this);
}

}  // namespace Calverin
