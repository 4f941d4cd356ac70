#pragma once

namespace Calverin {
class FlowvaneServer;

namespace Communication {
namespace Capture {

// Registers the "Capture" command family.
void RegisterCommands(FlowvaneServer& server);

}  // namespace Capture
}  // namespace Communication
}  // namespace Calverin
