#pragma once

namespace Calverin {
class FlowvaneServer;

namespace Communication {
namespace Latency {
namespace Tracker {

// Command tags of the "Latency.Tracker" family.
struct Create {};
struct Destroy {};
struct SetFilter {};
struct GetRange {};
struct SetRange {};
struct Reset {};
struct GetCounters {};
struct GetBucketCount {};
struct GetBucketWidth {};
struct GetTagFormat {};
struct GetTagMetrics {};
struct GetTagPosition {};
struct SetTagFormat {};
struct SetTagMetrics {};
struct SetTagPosition {};
struct SetDefaultTagFormat {};
struct SetDefaultTagMetrics {};
struct SetDefaultTagPosition {};

// Latency-distribution trackers: latency trackers that also sort every latency into up
// to 1000 buckets over a range.
void RegisterCommands(FlowvaneServer& server);

}  // namespace Tracker
}  // namespace Latency
}  // namespace Communication
}  // namespace Calverin
