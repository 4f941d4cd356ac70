#pragma once

namespace Calverin {
class FlowvaneServer;

namespace Communication {
namespace Latency {
namespace Basic {

// Registers the "Latency.Basic" command family.
void RegisterCommands(FlowvaneServer& server);

}  // namespace Basic
}  // namespace Latency
}  // namespace Communication
}  // namespace Calverin
