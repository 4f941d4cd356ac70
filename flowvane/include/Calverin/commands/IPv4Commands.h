#pragma once

namespace Calverin {
class FlowvaneServer;

namespace Communication {
namespace IPv4 {

// Registers the "IPv4" command family.
void RegisterCommands(FlowvaneServer& server);

}  // namespace IPv4
}  // namespace Communication
}  // namespace Calverin
