#pragma once

#include <Calverin/MonitorResult.h>
#include <Calverin/RPC/ServerObject.h>
#include <Calverin/ScenarioObject.h>

#include "communication_impl/NetworkInfoRecords.h"

#include <cstdint>
#include <memory>

namespace Calverin {

class Scenario;

// Records how the device's network interfaces change during a run: the device samples
// them at the monitor's interval and returns the samples with the run's results. At most
// one per scenario; it has no traffic settings, needs no capability and adds no time to
// the scenario.
class RPCNetworkInfoMonitor : public RPC::ServerObject<RPCNetworkInfoMonitor>,
                              public std::enable_shared_from_this<RPCNetworkInfoMonitor>,
                              public ScenarioObject {
 public:
  RPCNetworkInfoMonitor(Scenario& scenario, std::int32_t index);
  ~RPCNetworkInfoMonitor() override;

  std::int64_t getIntervalDuration() const;
  // Above 0; else Communication::InvalidConfig with the value (logged).
  void setIntervalDuration(std::int64_t duration);

  // Hands the stored samples out, stamped with the real-time clock; none remain.
  Communication::MobileDevice::NetworkInfoMonitorResultHistory history();

  void destroy();
  // Replaces the stored samples with those of the set, their times rounded down to the
  // interval.
  void processResults(const MonitorResultSet& set);

  std::int64_t durationContribution() const override { return 0; }
  void validate(const DeviceCapabilities&) const override {}

 private:
  struct Impl;
  std::unique_ptr<Impl> mImpl;
};

}  // namespace Calverin
