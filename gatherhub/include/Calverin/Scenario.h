#pragma once

#include <Calverin/ScenarioResultObject.h>

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>

namespace Calverin {

class MobileDevice;
class RPCHTTPClient;
class RPCLatencyBasic;
class RPCLatencyDistribution;
class RPCNetworkInfoMonitor;
class RPCStream;
class RPCTriggerBasic;

// The test plan that one client's device object builds for its device: the test objects,
// each under the index the scenario gave it, a duration the client may set and the
// identifier of the run. Used by the RPC thread and, while its description is written into
// a device's reply, by the device server's thread.
class Scenario {
 public:
  using HTTPClients = std::map<std::int64_t, std::shared_ptr<RPCHTTPClient>>;
  using Triggers = std::map<std::int64_t, std::shared_ptr<RPCTriggerBasic>>;
  using Streams = std::map<std::int64_t, std::shared_ptr<RPCStream>>;
  using LatencyBasics = std::map<std::int64_t, std::shared_ptr<RPCLatencyBasic>>;
  using LatencyDistributions = std::map<std::int64_t, std::shared_ptr<RPCLatencyDistribution>>;
  using NetworkInfoMonitors = std::map<std::int64_t, std::shared_ptr<RPCNetworkInfoMonitor>>;

  // Always shared: by its device object and by the command that carries it to the device.
  // Wherever the last reference goes, the scenario and its test objects end on the RPC
  // thread, where clients look those objects up.
  static std::shared_ptr<Scenario> Create();
  ~Scenario();

  Scenario(const Scenario&) = delete;
  Scenario& operator=(const Scenario&) = delete;

  std::int32_t id() const;
  void setDuration(std::int64_t duration);
  // The longest of 0, the set duration and what each object needs (a monitor needs
  // nothing); throws what an object's duration throws.
  std::int64_t getDuration() const;

  // Each object gets the next index, shared by all kinds.
  std::shared_ptr<RPCHTTPClient> addHTTPClient();
  std::shared_ptr<RPCTriggerBasic> addTrigger();
  std::shared_ptr<RPCStream> addStream();
  std::shared_ptr<RPCLatencyBasic> addLatencyBasic();
  std::shared_ptr<RPCLatencyDistribution> addLatencyDistribution();
  // Communication::NotAllowed (logged) when the scenario has a monitor already.
  std::shared_ptr<RPCNetworkInfoMonitor> addNetworkInfoMonitor();
  void removeHTTPClient(const RPCHTTPClient& client);
  void removeTrigger(const RPCTriggerBasic& trigger);
  void removeStream(const RPCStream& stream);
  void removeLatencyBasic(const RPCLatencyBasic& latency);
  void removeLatencyDistribution(const RPCLatencyDistribution& distribution);
  void removeNetworkInfoMonitor(const RPCNetworkInfoMonitor& monitor);
  // Copies, by ascending index.
  HTTPClients getHTTPClients() const;
  Triggers getTriggers() const;
  Streams getStreams() const;
  LatencyBasics getLatencyBasics() const;
  LatencyDistributions getLatencyDistributions() const;
  NetworkInfoMonitors getNetworkInfoMonitors() const;

  // Validates every object against the device's capabilities: triggers, basic latency
  // measurements, streams, HTTP clients, latency distributions. The UDP ports of an app
  // older than 2.12.90 must differ among the receivers and among the streams, the HTTP
  // clients' TCP ports always. On success the scenario has a new identifier. Throws
  // ValidationFailedException.
  void validate(const MobileDevice& device);
  // Hands each flow result and each monitor's samples to the object of its index; a null
  // record changes nothing.
  void processResults(const std::shared_ptr<const ScenarioResultObject>& record);

  // Held by whatever changes the test objects' settings or removes an object (RPC thread)
  // and by the description writer while it reads them (device server thread).
  std::mutex& settingsMutex() const;

 private:
  Scenario();
  struct Impl;
  std::unique_ptr<Impl> mImpl;
};

// A scenario identifier from 1 to 1000000, from one generator seeded once with the time.
std::int32_t drawScenarioId();

}  // namespace Calverin
