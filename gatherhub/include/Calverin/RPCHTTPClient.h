#pragma once

#include <Calverin/Communication/HTTPSessionInfoResults.h>
#include <Calverin/IPAddress.h>
#include <Calverin/RPC/ServerObject.h>
#include <Calverin/ResultObject.h>
#include <Calverin/ScenarioObject.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace Calverin {

class Scenario;

namespace HTTP {

enum class Method : std::int32_t { Get = 0, Post = 1, Put = 2, Other = 3 };

// "get", "post", "put", "other".
std::string ConvertMethodToString(Method method);

}  // namespace HTTP

// One HTTP request flow of a device: after the initial wait the device connects from the
// local port to the remote server and makes one request bounded by the request duration.
// It is its own session information: the snapshots the device reported of the session.
// RPC thread only; the settings change under the scenario's settings mutex.
class RPCHTTPClient : public RPC::ServerObject<RPCHTTPClient>,
                      public std::enable_shared_from_this<RPCHTTPClient>,
                      public ScenarioObject {
 public:
  using SnapshotMap = Communication::HTTP::SessionInfo::Counters;

  // Takes its local port from the daemon's table.
  RPCHTTPClient(Scenario& scenario, std::int32_t index);
  ~RPCHTTPClient() override;

  // Ports 1 to 65535, else Communication::InvalidPortNumber.
  std::int64_t getRemotePort() const;
  void setRemotePort(std::int64_t port);
  std::int64_t getLocalPort() const;
  void setLocalPort(std::int64_t port);
  IPAddress getRemoteAddress() const;
  std::string getRemoteAddressText() const;
  void setRemoteAddress(const std::string& text);
  // ns; at least 1, else Communication::InvalidConfig.
  std::int64_t getRequestDuration() const;
  void setRequestDuration(std::int64_t duration);
  // ns; at least 0.
  std::int64_t getRequestInitialTimeToWait() const;
  void setRequestInitialTimeToWait(std::int64_t wait);
  // 0: none.
  std::int64_t getRateLimit() const;
  void setRateLimit(std::int64_t rate);
  // 0 to 255.
  std::int64_t getTypeOfService() const;
  void setTypeOfService(std::int64_t tos);
  bool isLatencyEnabled() const;
  void setLatencyEnabled(bool enabled);
  bool isTcpRestartEnabled() const;
  void enableTcpRestart(bool enabled);
  HTTP::Method getMethod() const;
  // Exactly "GET" or "PUT", else Communication::InvalidConfig with the text.
  void setMethod(const std::string& text);
  // Only stored and read back.
  std::int64_t getHistoryIntervalDuration() const;
  void setHistoryIntervalDuration(std::int64_t duration);

  const std::string& getServerId() const;
  const std::string& getClientId() const;
  // "<server id>/<client id>"
  const std::string& getServerClientId() const;
  // "/<server id>/<client id>/?ns=<duration>[&rate=<rate limit>]"
  std::string getRequestUrl() const;
  Communication::HTTP::RequestStatus getRequestStatus() const;

  // Copies of the last map, stamped under CurrentTime with the read time.
  SnapshotMap intervalSnapshot() const;
  SnapshotMap cumulativeSnapshot() const;
  // The whole history, each map stamped; the client keeps the last map.
  std::vector<SnapshotMap> consumeIntervalSnapshotHistory();
  std::vector<SnapshotMap> consumeCumulativeSnapshotHistory();

  void destroy();
  // Rebuilds both histories from the device's HTTP snapshots.
  void processResults(const ResultObject& result);

  // Initial wait plus request duration.
  std::int64_t durationContribution() const override;
  void validate(const DeviceCapabilities& capabilities) const override;

 private:
  struct Impl;
  std::unique_ptr<Impl> mImpl;
};

}  // namespace Calverin
