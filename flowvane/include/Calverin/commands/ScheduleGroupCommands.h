#pragma once

namespace Calverin {
class FlowvaneServer;

namespace Communication {
namespace ScheduleGroup {

// Registers the "ScheduleGroup" command family.
void RegisterCommands(FlowvaneServer& server);

}  // namespace ScheduleGroup
}  // namespace Communication
}  // namespace Calverin
