#pragma once

#include <Calverin/Communication/LatencyTrackerResults.h>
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

// The latency histogram a device records of the time-tagged UDP frames it receives from
// the source address and port on the destination port: the run's totals and the frame
// count of each bucket of the range. Keeps only the last run's result, no histories. RPC
// thread only; the settings change under the scenario's settings mutex.
class RPCLatencyDistribution : public RPC::ServerObject<RPCLatencyDistribution>,
                               public std::enable_shared_from_this<RPCLatencyDistribution>,
                               public ScenarioObject,
                        public ReceiveFilter {
 public:
  RPCLatencyDistribution(Scenario& scenario, std::int32_t index);
  ~RPCLatencyDistribution() override;


  std::int64_t getRangeMinimum() const;
  std::int64_t getRangeMaximum() const;
  std::int64_t getBucketCount() const;
  // 0 until a range is set.
  std::int64_t getBucketWidth() const;
  // Up to 1000 buckets over the range; Communication::ConfigError
  // "InvalidLatencyDistributionRange" unless minimum < maximum and the span fits in 64 bits.
  void setRange(std::int64_t minimum, std::int64_t maximum);

  // Stamped with the system clock; logs what it holds at INFO.
  Communication::Latency::Tracker::Result getCounters() const;

  void destroy();
  // Overwrites the counters, in the order they were first set, and replaces the buckets.
  void processResults(const ResultObject& result);

  std::int64_t durationContribution() const override;
  void validate(const DeviceCapabilities& capabilities) const override;

 private:
  struct Impl;
  std::unique_ptr<Impl> mImpl;
};

}  // namespace Calverin
