#include <Calverin/commands/LatencyBasicCommands.h>

#include "commands/TriggerControllerBindings.h"

#include <Calverin/Communication/LatencyBasicResults.h>
#include <Calverin/Communication/PacketTagFormat.h>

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
  Bind<GetTagFormat, packet::TagFormat>(
      server, [](ClientSession&, RemoteId id) { return Lookup<TriggerController>(id).getTimeTagFormat(); });
  Bind<GetTagMetrics, packet::TagMetrics>(server, [](ClientSession&, RemoteId) { return packet::TagMetrics(8, 1); });
  Bind<GetTagPosition, int>(
      server, [](ClientSession&, RemoteId id) { return Lookup<TriggerController>(id).getTimeTagPosition(); });
  Bind<SetTagFormat, void>(server, [](ClientSession&, RemoteId id, packet::TagFormat format) {
    Lookup<TriggerController>(id).setTimeTagFormat(format);
  });
  BindIgnored<SetTagMetrics, packet::TagMetrics>(server);
  Bind<SetTagPosition, void>(server, [](ClientSession&, RemoteId id, int position) {
    Lookup<TriggerController>(id).setTimeTagPosition(position);
  });
  BindIgnored<SetDefaultTagFormat>(server);
  BindIgnored<SetDefaultTagMetrics>(server);
  BindAction<SetDefaultTagPosition>(server, &TriggerController::setTimeTagPositionAutomatic);
  BindGetIntervalDuration<GetIntervalDuration>(server);
  BindGetIntervalBufferLength<GetIntervalBufferLength>(server);
  BindSetIntervalDuration<SetIntervalDuration>(server);
  BindSetIntervalBufferLength<SetIntervalBufferLength>(server);
}

}  // namespace Basic
}  // namespace Latency
}  // namespace Communication
}  // namespace Calverin
