/*
 * Registers the basic latency commands. Create builds a tracker through
 * TriggerController::CreateLatencyTracker, and the other commands are wired by the shared
 * TriggerBinding helpers, each given the command type and, where needed, the TriggerController
 * member it calls.
 */
#include <Calverin/commands/LatencyBasicCommands.h>

#include "commands/TriggerControllerBindings.h"

#include <Calverin/Communication/LatencyBasicResults.h>

namespace Calverin {
namespace Communication {
namespace Latency {
namespace Basic {

void RegisterCommands(FlowvaneServer& server) {
  using namespace TriggerBinding;
  BindCreate<Create>(server, &TriggerController::CreateLatencyTracker);
  BindDestroy<Destroy>(server);
  BindSetFilter<SetFilter>(server);
  BindAction<ClearCounters>(server, &TriggerController::clearCounters);
  BindReading<GetCounters>(server, &TriggerController::getCurrentLatencyCounters, true);
  BindHistory<GetHistoryCounters>(server, &TriggerController::getLatencyHistoryCounters);
  // The nine time-tag get, set and default commands are bound in one call, and the template
  // arguments must follow the order of the helper's parameters.
  BindTimeTagCommands<GetTagFormat, GetTagMetrics, GetTagPosition, SetTagFormat, SetTagMetrics, SetTagPosition,
                      SetDefaultTagFormat, SetDefaultTagMetrics, SetDefaultTagPosition>(server);
  BindGetIntervalDuration<GetIntervalDuration>(server);
  BindGetIntervalBufferLength<GetIntervalBufferLength>(server);
  BindSetIntervalDuration<SetIntervalDuration>(server);
  BindSetIntervalBufferLength<SetIntervalBufferLength>(server);
}

}  // namespace Basic
}  // namespace Latency
}  // namespace Communication
}  // namespace Calverin
