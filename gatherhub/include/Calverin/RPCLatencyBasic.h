#pragma once

#include <Calverin/Communication/LatencyBasicResults.h>
#include <Calverin/LatencyCounters.h>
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

// The latency a device measures of the time-tagged UDP frames it receives from the source
// address and port on the destination port, one snapshot per second. RPC thread only; the
// settings change under the scenario's settings mutex.
class RPCLatencyBasic : public RPC::ServerObject<RPCLatencyBasic>,
                        public std::enable_shared_from_this<RPCLatencyBasic>,
                        public ScenarioObject,
                        public ReceiveFilter {
 public:
  using CounterMap = Communication::Latency::Basic::Counters;

  // Thirteen counters, or four when no packet was counted.
  static CounterMap toCounterMap(const LatencyCounters& counters);

  RPCLatencyBasic(Scenario& scenario, std::int32_t index);
  ~RPCLatencyBasic() override;

  std::int64_t getIntervalDuration() const;
  void setIntervalDuration(std::int64_t duration);

  CounterMap getCounters() const;
  std::vector<CounterMap> historyCounters();
  std::vector<CounterMap> cumulativeHistoryCounters();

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
