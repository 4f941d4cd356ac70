#pragma once

// The basic latency commands: a device's basic latency measurements, their receive filter
// and duration, their counters and the fixed time-tag answers.

namespace Calverin {

class GHDaemon;

namespace Communication {
namespace Latency {
namespace Basic {

struct Create {};
struct Destroy {};
struct ClearCounters {};
struct GetCounters {};
struct GetHistoryCounters {};
struct GetIntervalDuration {};
struct SetIntervalDuration {};
struct GetFilterSourceAddress {};
struct SetFilterSourceAddress {};
struct GetFilterSourceUdpPort {};
struct SetFilterSourceUdpPort {};
struct GetFilterDestinationUdpPort {};
struct SetFilterDestinationUdpPort {};
struct GetDuration {};
struct SetDuration {};
struct GetTagFormat {};
struct GetTagMetrics {};
struct GetTagPosition {};
struct SetTagFormat {};
struct SetTagMetrics {};
struct SetTagPosition {};
struct SetDefaultTagFormat {};
struct SetDefaultTagMetrics {};
struct SetDefaultTagPosition {};

void RegisterCommands(::Calverin::GHDaemon& daemon);

}  // namespace Basic
}  // namespace Latency
}  // namespace Communication
}  // namespace Calverin
