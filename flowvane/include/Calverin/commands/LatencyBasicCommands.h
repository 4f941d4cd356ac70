#pragma once

namespace Calverin {
class FlowvaneServer;

namespace Communication {
namespace Latency {
namespace Basic {

// Command tags of the "Latency.Basic" family.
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

// Latency trackers: triggers that measure the one-way latency from the time tag.
void RegisterCommands(FlowvaneServer& server);

}  // namespace Basic
}  // namespace Latency
}  // namespace Communication
}  // namespace Calverin
