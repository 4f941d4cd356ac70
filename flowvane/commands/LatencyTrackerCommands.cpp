/*
 * Registers the latency-distribution commands. Create builds a distribution tracker on
 * TriggerController, and the rest look the tracker up by RemoteId to read or set its range, bucket
 * layout and counters, or go through the shared TriggerBinding helpers.
 */
#include <Calverin/commands/LatencyTrackerCommands.h>

#include "commands/TriggerControllerBindings.h"

#include <Calverin/Communication/LatencyTrackerResults.h>

#include <chrono>
#include <utility>

namespace Calverin {
namespace Communication {
namespace Latency {
namespace Tracker {

void RegisterCommands(FlowvaneServer& server) {
  using namespace TriggerBinding;
  BindCreate<Create>(server, &TriggerController::CreateLatencyDistributionTracker);
  BindDestroy<Destroy>(server);
  BindSetFilter<SetFilter>(server);
  // Returns the range as a pair of nanosecond counts, lower bound first; the durations are
  // unwrapped with count() so they fit the long pair of the reply.
  Bind<GetRange, std::pair<long, long>>(server, [](ClientSession&, RemoteId id) {
    const auto range = Lookup<TriggerController>(id).getLatencyDistributionRange();
    return std::make_pair(static_cast<long>(range.first.count()), static_cast<long>(range.second.count()));
  });
  // Both bounds arrive as nanoseconds, so 1000 and 5000 set a range of 1 µs to 5 µs; no order
  // check on the two bounds is made here.
  Bind<SetRange, void>(server, [](ClientSession&, RemoteId id, long minimum, long maximum) {
    Lookup<TriggerController>(id).setLatencyDistributionRange(std::chrono::nanoseconds(minimum),
                                                              std::chrono::nanoseconds(maximum));
  });
  BindAction<Reset>(server, &TriggerController::clearCounters);
  BindReading<GetCounters>(server, &TriggerController::getLatencyDistributionCounters, true);
  Bind<GetBucketCount, int>(server, [](ClientSession&, RemoteId id) {
    return static_cast<int>(Lookup<TriggerController>(id).getBucketCount());
  });
  Bind<GetBucketWidth, long>(server, [](ClientSession&, RemoteId id) {
    return static_cast<long>(Lookup<TriggerController>(id).getBucketWidth().count());
  });
  BindTimeTagCommands<GetTagFormat, GetTagMetrics, GetTagPosition, SetTagFormat, SetTagMetrics, SetTagPosition,
                      SetDefaultTagFormat, SetDefaultTagMetrics, SetDefaultTagPosition>(server);
}

}  // namespace Tracker
}  // namespace Latency
}  // namespace Communication
}  // namespace Calverin
