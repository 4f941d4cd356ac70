#pragma once

namespace Calverin {
class FlowvaneServer;

namespace Communication {
namespace OutOfSequence {

// Command tags of the "OutOfSequence" family.
struct Create {};
struct Destroy {};
struct SetFilter {};
struct ClearCounters {};
struct GetCounters {};
struct GetHistoryCounters {};
struct GetTagFormat {};
struct GetTagMetrics {};
struct GetTagPosition {};
struct SetTagFormat {};
struct SetTagMetrics {};
struct SetTagPosition {};
struct SetDefaultTagFormat {};
struct SetDefaultTagMetrics {};
struct SetDefaultTagPosition {};
struct GetIntervalDuration {};
struct GetIntervalBufferLength {};
struct SetIntervalDuration {};
struct SetIntervalBufferLength {};

// Sequence trackers: triggers that check the sequence tag of every frame and count the
// frames out of order and those whose tag fails its check word.
void RegisterCommands(FlowvaneServer& server);

}  // namespace OutOfSequence
}  // namespace Communication
}  // namespace Calverin
