#pragma once

namespace Calverin {
class FlowvaneServer;

namespace Communication {
namespace Latency {
namespace Tracker {

// Registers the "Latency.Tracker" command family.
void RegisterCommands(FlowvaneServer& server);

}  // namespace Tracker
}  // namespace Latency
}  // namespace Communication
}  // namespace Calverin
