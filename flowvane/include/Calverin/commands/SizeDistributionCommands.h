#pragma once

namespace Calverin {
class FlowvaneServer;

namespace Communication {
namespace SizeDistribution {

// Command tags of the "SizeDistribution" family.
struct Create {};
struct Destroy {};
struct SetFilter {};
struct ClearCounters {};
struct GetCounters {};

// Triggers that count every frame under its length in bytes.
void RegisterCommands(FlowvaneServer& server);

}  // namespace SizeDistribution
}  // namespace Communication
}  // namespace Calverin
