#pragma once

namespace Calverin {
class FlowvaneServer;

namespace Communication {
namespace Stream {

// Command tags of the "Stream" family.
struct Create {};
struct Destroy {};
struct GetRuntimeStatus {};
struct SetNumberOfFrames {};
struct SetInterFrameGap {};
struct SetInitialTimeToWait {};
struct SetMultipleBurstModifier {};
struct SetNormalDistributionModifier {};
struct ClearCounters {};
struct GetCounters {};
struct GetIntervalDuration {};
struct SetIntervalDuration {};
struct GetIntervalBufferLength {};
struct SetIntervalBufferLength {};
struct GetHistoryCounters {};
struct Start {};
struct Stop {};

// Transmit streams of a traffic port: creation, timing, start and stop, run state,
// counters and consuming history, with batch forms of the three getters.
void RegisterCommands(FlowvaneServer& server);

}  // namespace Stream
}  // namespace Communication
}  // namespace Calverin
