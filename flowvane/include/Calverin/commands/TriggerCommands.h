#pragma once

namespace Calverin {
class FlowvaneServer;

namespace Communication {
namespace Trigger {

// Registers the "Trigger" command family.
void RegisterCommands(FlowvaneServer& server);

}  // namespace Trigger
}  // namespace Communication
}  // namespace Calverin
