#pragma once

namespace Calverin {
class FlowvaneServer;

namespace Communication {

// Registers every command family of the port server, in its fixed order. Called once,
// before the server listens.
void RegisterCommands(FlowvaneServer& server);

}  // namespace Communication
}  // namespace Calverin
