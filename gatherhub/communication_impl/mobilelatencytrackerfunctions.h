#pragma once

// The latency tracker commands: a device's latency distributions, their receive filter,
// duration and range, their counters with the buckets, and the fixed time-tag answers.

namespace Calverin {

class GHDaemon;

namespace Communication {
namespace Latency {
namespace Tracker {

struct Create {};
struct Destroy {};
struct SetFilter {};
struct GetRange {};
struct SetRange {};
struct Reset {};
struct GetCounters {};
struct GetBucketCount {};
struct GetBucketWidth {};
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

}  // namespace Tracker
}  // namespace Latency
}  // namespace Communication
}  // namespace Calverin
