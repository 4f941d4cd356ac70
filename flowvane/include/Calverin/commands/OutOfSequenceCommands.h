#pragma once

namespace Calverin {
class FlowvaneServer;

namespace Communication {
namespace OutOfSequence {

// Registers the "OutOfSequence" command family.
void RegisterCommands(FlowvaneServer& server);

}  // namespace OutOfSequence
}  // namespace Communication
}  // namespace Calverin
