/*
 * Binds the generic Trigger family. It has two Create forms, a basic counter and a size
 * distribution tracker, and every other command works on whichever TriggerController the id names.
 */
#include <Calverin/commands/TriggerCommands.h>

#include "commands/TriggerControllerBindings.h"

#include <Calverin/Communication/TriggerResults.h>

namespace Calverin {
namespace Communication {
namespace Trigger {

void RegisterCommands(FlowvaneServer& server) {
  using namespace TriggerBinding;
  BindCreate<CreateBasic>(server, &TriggerController::CreateBasicCounter);
  BindCreate<CreateSizeDistribution>(server, &TriggerController::CreateSizeDistributionTracker);
  BindDestroy<Destroy>(server);
  BindSetFilter<SetFilter>(server);
  BindAction<ClearCounters>(server, &TriggerController::clearCounters);
  // History gets both its single and its batch form here.
  BindHistory<GetHistoryCounters>(server, &TriggerController::getHistoryCounters);
  // Current counters also get a batch form, through the true flag.
  BindReading<GetCounters>(server, &TriggerController::getCurrentCounters, true);
  BindGetIntervalDuration<GetIntervalDuration>(server);
  BindSetIntervalDuration<SetIntervalDuration>(server);
  BindGetIntervalBufferLength<GetIntervalBufferLength>(server);
  BindSetIntervalBufferLength<SetIntervalBufferLength>(server);
}

}  // namespace Trigger
}  // namespace Communication
}  // namespace Calverin
