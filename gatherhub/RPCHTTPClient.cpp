/*
 * Holds the settings of one HTTP client in a scenario, exposed as an RPC server object, and turns
 * a device's result snapshots into per-interval and running-total counter maps. Setters check
 * their input, then write under the scenario's settings mutex through Impl::store. processResults
 * rebuilds both histories from scratch. The snapshot getters read the latest entry, and the
 * consume calls hand over the whole history while keeping its last entry. validate checks the
 * configuration against the device's capabilities.
 */
#include <Calverin/RPCHTTPClient.h>

#include <Calverin/Communication/Exceptions.h>
#include <Calverin/GHDaemon.h>
#include <Calverin/LocalPortTable.h>
#include <Calverin/Logging/LogHelper.h>
#include <Calverin/Scenario.h>
#include <Calverin/ThrowLog.h>
#include <Calverin/ValidationFailedException.h>
#include <Calverin/WrappingAdd.h>

#include <algorithm>
#include <mutex>
#include <random>
#include <sstream>

namespace Calverin {

namespace HTTP {

// Names are lower-case; Other and any value outside the enumerators give "other".
std::string ConvertMethodToString(Method method) {
  switch (method) {
    case Method::Get: return "get";
    case Method::Post: return "post";
    case Method::Put: return "put";
    case Method::Other: break;
  }
  return "other";
}

}  // namespace HTTP

namespace {

using Id = Communication::HTTP::SessionInfo::CounterId;

// A session identifier's number: uniform over 32 bits from the platform's random device.
std::uint32_t drawSessionNumber() {
  // One random_device is shared by all callers, so the mutex serializes draws from it.
  static std::mutex mutex;
  static std::random_device device("default");
  std::lock_guard<std::mutex> lock(mutex);
  // A default uniform_int_distribution covers the whole range from 0 to the largest uint32.
  return std::uniform_int_distribution<std::uint32_t>()(device);
}

// The running totals of a session over the device's snapshots.
void merge(ResultSnapshot& total, const ResultSnapshot& r, std::int64_t sumAverage, std::int64_t sumJitter,
           std::int64_t count) {
  // The totals carry the timestamp of the latest snapshot merged.
  total.timestamp = r.timestamp;
  AddWrapping(total.intervalDuration, r.intervalDuration);
  AddWrapping(total.sessionsStarted, r.sessionsStarted);
  AddWrapping(total.sessionsFinished, r.sessionsFinished);
  AddWrapping(total.sessionsErrored, r.sessionsErrored);
  AddWrapping(total.txHeaderBytes, r.txHeaderBytes);
  AddWrapping(total.txPayloadBytes, r.txPayloadBytes);
  AddWrapping(total.rxHeaderBytes, r.rxHeaderBytes);
  AddWrapping(total.rxPayloadBytes, r.rxPayloadBytes);
  // A zero timestamp means no data yet, so it never wins as the earliest. Kept 0 and next 500 give
  // 500, kept 300 and next 0 give 300, and kept 300 and next 200 give 200.
  const auto earliest = [](std::int64_t kept, std::int64_t next) {
    if (kept == 0) return next;
    return next == 0 ? kept : std::min(kept, next);
  };
  total.txTimestampFirst = earliest(total.txTimestampFirst, r.txTimestampFirst);
  total.rxTimestampFirst = earliest(total.rxTimestampFirst, r.rxTimestampFirst);
  total.txTimestampLast = std::max(total.txTimestampLast, r.txTimestampLast);
  total.rxTimestampLast = std::max(total.rxTimestampLast, r.rxTimestampLast);
  // Tested before latencyCount is added below. While no latency has been counted, the snapshot's
  // figures are copied as they are, even when that snapshot has none either.
  if (total.latencyCount == 0) {
    total.latencyAvg = r.latencyAvg;
    total.latencyMin = r.latencyMin;
    total.latencyMax = r.latencyMax;
    total.latencyJitter = r.latencyJitter;
  } else if (r.latencyCount > 0) {
    // The average and jitter are plain means of the per-snapshot values over all count snapshots,
    // not weighted by latencyCount: averages 10, 20 and 30 give 60 / 3 = 20. The caller raises
    // count before each call, so it is never zero here.
    total.latencyAvg = sumAverage / count;
    total.latencyJitter = sumJitter / count;
    total.latencyMin = std::min(total.latencyMin, r.latencyMin);
    total.latencyMax = std::max(total.latencyMax, r.latencyMax);
  }
  AddWrapping(total.latencyInvalid, r.latencyInvalid);
  AddWrapping(total.latencyCount, r.latencyCount);
}

// Builds one counter map. First and last data timestamps appear only when bytes moved in that
// direction, and latency figures only when latencyCount is above zero, so an absent key means no
// data rather than zero.
Communication::HTTP::SessionInfo::Counters toSnapshotMap(const ResultSnapshot& s, std::int64_t first) {
  Communication::HTTP::SessionInfo::Counters map;
  map[Id::StartTime] = first;
  map[Id::Timestamp] = s.timestamp;
  map[Id::SessionsStarted] = s.sessionsStarted;
  map[Id::SessionsFinished] = s.sessionsFinished;
  map[Id::SessionsErrored] = s.sessionsErrored;
  map[Id::TxHeaderBytes] = s.txHeaderBytes;
  map[Id::TxPayloadBytes] = s.txPayloadBytes;
  if (WrappingAdd(s.txHeaderBytes, s.txPayloadBytes) > 0) {
    map[Id::TxDataFirst] = s.txTimestampFirst;
    map[Id::TxDataLast] = s.txTimestampLast;
  }
  map[Id::RxHeaderBytes] = s.rxHeaderBytes;
  map[Id::RxPayloadBytes] = s.rxPayloadBytes;
  if (WrappingAdd(s.rxHeaderBytes, s.rxPayloadBytes) > 0) {
    map[Id::RxDataFirst] = s.rxTimestampFirst;
    map[Id::RxDataLast] = s.rxTimestampLast;
  }
  map[Id::LatencyCount] = s.latencyCount;
  if (s.latencyCount > 0) {
    map[Id::LatencyAverage] = s.latencyAvg;
    map[Id::LatencyMinimum] = s.latencyMin;
    map[Id::LatencyMaximum] = s.latencyMax;
    map[Id::LatencyJitter] = s.latencyJitter;
  }
  return map;
}

// Reads without changing the history: returns a copy of its last entry, or an empty map, stamped
// with the current real time.
RPCHTTPClient::SnapshotMap lastStamped(const std::vector<RPCHTTPClient::SnapshotMap>& history) {
  RPCHTTPClient::SnapshotMap map;
  if (!history.empty()) map = history.back();
  map[Id::CurrentTime] = realTimeNow();
  return map;
}

std::vector<RPCHTTPClient::SnapshotMap> takeStamped(std::vector<RPCHTTPClient::SnapshotMap>& history) {
  std::vector<RPCHTTPClient::SnapshotMap> taken;
  taken.swap(history);
  const std::int64_t now = realTimeNow();
  for (auto& map : taken) map[Id::CurrentTime] = now;
  // A stamped copy of the last entry goes back, so the snapshot getters still answer after a
  // consume. Three entries return three and leave one, and consuming again returns that one once
  // more.
  if (!taken.empty()) history.push_back(taken.back());
  return taken;
}

}  // namespace

struct RPCHTTPClient::Impl {
  explicit Impl(Scenario& owner) : scenario(owner) {}

  // Each write happens under the scenario's settings mutex. Arguments are evaluated before store
  // runs, so a check that throws leaves the field untouched.
  template <typename T>
  void store(T& field, T value) {
    std::lock_guard<std::mutex> lock(scenario.settingsMutex());
    field = std::move(value);
  }

  std::int64_t remotePort = 0;
  // Each client takes a port from nextLocalPort when it is built.
  std::int64_t localPort = nextLocalPort();
  std::int64_t rateLimit = 0;
  std::int64_t typeOfService = 0;
  bool latencyEnabled = false;
  std::int64_t requestDuration = 0;
  std::int64_t initialTimeToWait = 0;
  IPAddress remoteAddress;
  HTTP::Method method = HTTP::Method::Get;
  // Each identifier ends in its own random number, and serverClientId joins them with a slash for
  // the request URL.
  const std::string serverId = "KQhttpS" + std::to_string(drawSessionNumber());
  const std::string clientId = "KQhttpMC" + std::to_string(drawSessionNumber());
  const std::string serverClientId = serverId + "/" + clientId;
  bool tcpRestart = false;
  Scenario& scenario;
  std::int64_t historyIntervalDuration = 1000000000;
  std::vector<SnapshotMap> cumulativeHistory;
  std::vector<SnapshotMap> intervalHistory;
};

RPCHTTPClient::RPCHTTPClient(Scenario& scenario, std::int32_t index)
    : RPC::ServerObject<RPCHTTPClient>(GHDaemon::Instance()), ScenarioObject(index), mImpl(new Impl(scenario)) {}

RPCHTTPClient::~RPCHTTPClient() { FV_LOG(TRACE) << "RPCHTTPClient:" << __LINE__ << ": ~RPCHTTPClient"; }

std::int64_t RPCHTTPClient::getRemotePort() const { return mImpl->remotePort; }
void RPCHTTPClient::setRemotePort(std::int64_t port) { mImpl->store(mImpl->remotePort, CheckedPortNumber(port)); }

std::int64_t RPCHTTPClient::getLocalPort() const { return mImpl->localPort; }
void RPCHTTPClient::setLocalPort(std::int64_t port) { mImpl->store(mImpl->localPort, CheckedPortNumber(port)); }

IPAddress RPCHTTPClient::getRemoteAddress() const { return mImpl->remoteAddress; }
std::string RPCHTTPClient::getRemoteAddressText() const { return mImpl->remoteAddress.toString(); }
void RPCHTTPClient::setRemoteAddress(const std::string& text) { mImpl->store(mImpl->remoteAddress, ParsedAddress(text)); }

std::int64_t RPCHTTPClient::getRequestDuration() const { return mImpl->requestDuration; }
void RPCHTTPClient::setRequestDuration(std::int64_t duration) {
  // Zero and negative durations are refused.
  if (duration < 1) GH_THROW(InvalidConfig, duration);
  mImpl->store(mImpl->requestDuration, duration);
}

std::int64_t RPCHTTPClient::getRequestInitialTimeToWait() const { return mImpl->initialTimeToWait; }
void RPCHTTPClient::setRequestInitialTimeToWait(std::int64_t wait) {
  if (wait < 0) GH_THROW(InvalidConfig, wait);
  mImpl->store(mImpl->initialTimeToWait, wait);
}

std::int64_t RPCHTTPClient::getRateLimit() const { return mImpl->rateLimit; }
void RPCHTTPClient::setRateLimit(std::int64_t rate) { mImpl->store(mImpl->rateLimit, rate); }

std::int64_t RPCHTTPClient::getTypeOfService() const { return mImpl->typeOfService; }
void RPCHTTPClient::setTypeOfService(std::int64_t tos) {
  // The unsigned cast turns negatives into huge values, so one comparison enforces the range 0 to
  // 255: -1 becomes 2^64-1 and is refused.
  if (static_cast<std::uint64_t>(tos) > 255) GH_THROW(InvalidConfig, tos);
  mImpl->store(mImpl->typeOfService, tos);
}

bool RPCHTTPClient::isLatencyEnabled() const { return mImpl->latencyEnabled; }
void RPCHTTPClient::setLatencyEnabled(bool enabled) { mImpl->store(mImpl->latencyEnabled, enabled); }

bool RPCHTTPClient::isTcpRestartEnabled() const { return mImpl->tcpRestart; }
void RPCHTTPClient::enableTcpRestart(bool enabled) { mImpl->store(mImpl->tcpRestart, enabled); }

HTTP::Method RPCHTTPClient::getMethod() const { return mImpl->method; }
void RPCHTTPClient::setMethod(const std::string& text) {
  // Only the exact texts "GET" and "PUT" are accepted; "get" or "POST" reach GH_THROW.
  if (text == "GET") return mImpl->store(mImpl->method, HTTP::Method::Get);
  if (text == "PUT") return mImpl->store(mImpl->method, HTTP::Method::Put);
  GH_THROW(InvalidConfig, text);
}

std::int64_t RPCHTTPClient::getHistoryIntervalDuration() const { return mImpl->historyIntervalDuration; }
void RPCHTTPClient::setHistoryIntervalDuration(std::int64_t duration) {
  mImpl->store(mImpl->historyIntervalDuration, duration);
}

const std::string& RPCHTTPClient::getServerId() const { return mImpl->serverId; }
const std::string& RPCHTTPClient::getClientId() const { return mImpl->clientId; }
const std::string& RPCHTTPClient::getServerClientId() const { return mImpl->serverClientId; }

std::string RPCHTTPClient::getRequestUrl() const {
  std::ostringstream url;
  // Example: serverClientId "S/C", request duration 5 and rate 100 give "/S/C/?ns=5&rate=100". A
  // rate of 0 leaves the rate parameter out.
  url << "/" << mImpl->serverClientId << "/?ns=" << mImpl->requestDuration;
  if (mImpl->rateLimit != 0) url << "&rate=" << mImpl->rateLimit;
  return url.str();
}

Communication::HTTP::RequestStatus RPCHTTPClient::getRequestStatus() const {
  return Communication::HTTP::RequestStatus::Configuration;
}

RPCHTTPClient::SnapshotMap RPCHTTPClient::intervalSnapshot() const { return lastStamped(mImpl->intervalHistory); }
RPCHTTPClient::SnapshotMap RPCHTTPClient::cumulativeSnapshot() const { return lastStamped(mImpl->cumulativeHistory); }

std::vector<RPCHTTPClient::SnapshotMap> RPCHTTPClient::consumeIntervalSnapshotHistory() {
  return takeStamped(mImpl->intervalHistory);
}

std::vector<RPCHTTPClient::SnapshotMap> RPCHTTPClient::consumeCumulativeSnapshotHistory() {
  return takeStamped(mImpl->cumulativeHistory);
}

void RPCHTTPClient::destroy() {
  // The shared reference keeps this client alive while the scenario removes it under the settings
  // lock.
  const auto self = shared_from_this();
  std::lock_guard<std::mutex> lock(mImpl->scenario.settingsMutex());
  mImpl->scenario.removeHTTPClient(*this);
}

void RPCHTTPClient::processResults(const ResultObject& result) {
  // Both histories are rebuilt from scratch from the snapshots on each call.
  mImpl->intervalHistory.clear();
  mImpl->cumulativeHistory.clear();
  // Every field of the totals starts at 0.
  ResultSnapshot total;
  total.intervalDuration = 0;
  total.txTimestampFirst = total.txTimestampLast = total.rxTimestampFirst = total.rxTimestampLast = 0;
  std::int64_t first = 0;
  std::int64_t count = 0;
  std::int64_t sumAverage = 0;
  std::int64_t sumJitter = 0;
  for (const ResultSnapshot& r : result.snapshots) {
    // The start time is the first nonzero snapshot timestamp, and every map built below shares it.
    if (first == 0) first = r.timestamp;
    // count rises before merge, so its divisions see at least 1. Example: two snapshots with
    // latency averages 10 and 30 and latencyCount 4 each: the first is copied (10), and the second
    // gives (10 + 30) / 2 = 20.
    count += 1;
    AddWrapping(sumAverage, r.latencyAvg);
    AddWrapping(sumJitter, r.latencyJitter);
    merge(total, r, sumAverage, sumJitter, count);
    // One cumulative and one interval map per snapshot, so both histories end up as long as
    // result.snapshots.
    mImpl->cumulativeHistory.push_back(toSnapshotMap(total, first));
    mImpl->intervalHistory.push_back(toSnapshotMap(r, first));
  }
}

std::int64_t RPCHTTPClient::durationContribution() const {
  // Initial wait plus request duration, added with wrapping.
  return WrappingAdd(mImpl->initialTimeToWait, mImpl->requestDuration);
}

void RPCHTTPClient::validate(const DeviceCapabilities& capabilities) const {
  const IPAddress& remote = mImpl->remoteAddress;
  const auto& bytes = remote.bytes();
  // Only the first getLength bytes count; an address whose used bytes are all zero is refused.
  const bool zero = std::all_of(bytes.begin(), bytes.begin() + remote.getLength(), [](std::uint8_t b) { return b == 0; });
  // An address that is neither IPv4 nor IPv6 skips both family checks.
  if (remote.isIPv4()) {
    if (!capabilities.ipv4) throw ValidationFailedException("IPv4 HTTP client configured, but not supported!");
    if (zero) throw ValidationFailedException("Remote ipv4 address is invalid");
  }
  if (remote.isIPv6()) {
    if (!capabilities.ipv6) throw ValidationFailedException("IPv6 HTTP client configured, but not supported!");
    if (zero) throw ValidationFailedException("Remote ipv6 address is invalid");
  }
  // Zero is the starting value of both fields. The first failing check is the one thrown.
  if (mImpl->remotePort == 0) throw ValidationFailedException("Remote HTTP Port isn't configured");
  if (mImpl->requestDuration == 0) throw ValidationFailedException("Request duration isn't configured");
  if (mImpl->tcpRestart && !capabilities.tcpRestart) {
    throw ValidationFailedException("TCP restart was requested, but not supported by the device!");
  }
}

}  // namespace Calverin
