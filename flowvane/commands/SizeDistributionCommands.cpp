/*
 * Binds the SizeDistribution family onto the shared trigger bindings. Create makes a size
 * distribution tracker under a port, and the other commands act on any TriggerController by id;
 * GetCounters also gets its batch form.
 */
#include <Calverin/commands/SizeDistributionCommands.h>

#include "commands/TriggerControllerBindings.h"

#include <Calverin/Communication/SizeDistributionResults.h>

namespace Calverin {
namespace Communication {
namespace SizeDistribution {

void RegisterCommands(FlowvaneServer& server) {
  using namespace TriggerBinding;
  BindCreate<Create>(server, &TriggerController::CreateSizeDistributionTracker);
  BindDestroy<Destroy>(server);
  BindSetFilter<SetFilter>(server);
  BindAction<ClearCounters>(server, &TriggerController::clearCounters);
  BindReading<GetCounters>(server, &TriggerController::getSizeDistributionCounters, true);
}

}  // namespace SizeDistribution
}  // namespace Communication
}  // namespace Calverin
