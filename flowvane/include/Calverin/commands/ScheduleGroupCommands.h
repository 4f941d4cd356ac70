#pragma once

namespace Calverin {
class FlowvaneServer;

namespace Communication {
namespace ScheduleGroup {

// Command tags of the "ScheduleGroup" family.
struct Prepare {};
struct Start {};
struct Stop {};

// Lists of schedulable objects: all schedules below each prepared, started from one
// common start time, or stopped.
void RegisterCommands(FlowvaneServer& server);

}  // namespace ScheduleGroup
}  // namespace Communication
}  // namespace Calverin
