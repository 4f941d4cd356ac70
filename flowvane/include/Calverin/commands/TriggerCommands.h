#pragma once

namespace Calverin {
class FlowvaneServer;

namespace Communication {
namespace Trigger {

// Command tags of the "Trigger" family.
struct CreateBasic {};
struct CreateSizeDistribution {};
struct Destroy {};
struct SetFilter {};
struct ClearCounters {};
struct GetHistoryCounters {};
struct GetCounters {};
struct GetIntervalDuration {};
struct SetIntervalDuration {};
struct GetIntervalBufferLength {};
struct SetIntervalBufferLength {};

// Basic receive triggers of a port: creation, filter, counters, history and snapshot
// windows; every command but the Create ones accepts any trigger of any family.
void RegisterCommands(FlowvaneServer& server);

}  // namespace Trigger
}  // namespace Communication
}  // namespace Calverin
