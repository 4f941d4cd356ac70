#pragma once

namespace Calverin {
class FlowvaneServer;

namespace Communication {
namespace Schedule {

// Registers the "Schedule" command family.
void RegisterCommands(FlowvaneServer& server);

}  // namespace Schedule
}  // namespace Communication
}  // namespace Calverin
