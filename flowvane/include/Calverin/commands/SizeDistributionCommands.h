#pragma once

namespace Calverin {
class FlowvaneServer;

namespace Communication {
namespace SizeDistribution {

// Registers the "SizeDistribution" command family.
void RegisterCommands(FlowvaneServer& server);

}  // namespace SizeDistribution
}  // namespace Communication
}  // namespace Calverin
