#pragma once

namespace Calverin {
class FlowvaneServer;

namespace Communication {
namespace Schedule {

// Command tags of the "Schedule" family.
struct Destroy {};
struct SetInitialTimeToWait {};
struct Prepare {};
struct Start {};
struct Stop {};

// One schedule of a port: its initial wait, preparation, start, stop and destruction.
void RegisterCommands(FlowvaneServer& server);

}  // namespace Schedule
}  // namespace Communication
}  // namespace Calverin
