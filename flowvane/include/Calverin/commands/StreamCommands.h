#pragma once

namespace Calverin {
class FlowvaneServer;

namespace Communication {
namespace Stream {

// Registers the "Stream" command family.
void RegisterCommands(FlowvaneServer& server);

}  // namespace Stream
}  // namespace Communication
}  // namespace Calverin
