#pragma once

#include <Calverin/Communication/TriggerResults.h>
#include <Calverin/RPC/ServerObject.h>
#include <Calverin/ReceiveFilter.h>
#include <Calverin/ResultObject.h>
#include <Calverin/ScenarioObject.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace Calverin {

class Scenario;

// The receive counter of a device: during its duration the device counts the UDP packets
// from the source address and port to the destination port, and reports one snapshot per
// second. RPC thread only; the settings change under the scenario's settings mutex.
class RPCTriggerBasic : public RPC::ServerObject<RPCTriggerBasic>,
                        public std::enable_shared_from_this<RPCTriggerBasic>,
                        public ScenarioObject,
                        public ReceiveFilter {
 public:
  using CounterMap = Communication::Trigger::Counters;

  // One snapshot, or the running totals up to it.
  struct TriggerCounters {
    std::int64_t timestamp = 0;
    std::int64_t timestampFirst = 0;
    std::int64_t timestampLast = 0;
    std::int64_t packetCount = 0;
    std::int64_t byteCount = 0;
    std::int64_t intervalDuration = kIntervalDuration;
    std::int64_t frameSizeMinimum = 0;
    std::int64_t frameSizeMaximum = 0;
  };
  // Eight counters, or the first four when no packet was counted.
  static CounterMap toCounterMap(const TriggerCounters& counters);

  RPCTriggerBasic(Scenario& scenario, std::int32_t index);
  ~RPCTriggerBasic() override;

  std::int64_t getIntervalDuration() const;
  void setIntervalDuration(std::int64_t duration);

  CounterMap getCounters() const;
  std::vector<CounterMap> historyCounters();
  std::vector<CounterMap> cumulativeHistoryCounters();

  // Leaves the scenario; the trigger ends with the last reference.
  void destroy();
  // Replaces both histories with those of the run.
  void processResults(const ResultObject& result);

  std::int64_t durationContribution() const override;
  void validate(const DeviceCapabilities& capabilities) const override;

 private:
  struct Impl;
  std::unique_ptr<Impl> mImpl;
};

}  // namespace Calverin
