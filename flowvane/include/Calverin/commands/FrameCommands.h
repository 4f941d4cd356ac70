#pragma once

namespace Calverin {
class FlowvaneServer;

namespace Communication {
namespace Frame {

// Registers the "Frame" command family.
void RegisterCommands(FlowvaneServer& server);

}  // namespace Frame
}  // namespace Communication
}  // namespace Calverin
