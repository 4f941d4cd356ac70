#pragma once

namespace Calverin {
class FlowvaneServer;

namespace Communication {
namespace FrameModifier {

// Registers the "FrameModifier" command family.
void RegisterCommands(FlowvaneServer& server);

}  // namespace FrameModifier
}  // namespace Communication
}  // namespace Calverin
