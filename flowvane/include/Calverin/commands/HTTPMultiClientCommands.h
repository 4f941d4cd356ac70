/*
 * Empty tag types, one per command of the HTTP multi-client family, declared beside the function
 * that registers the family.
 */
#pragma once

namespace Calverin {
// A forward declaration is enough, since the server is only taken by reference below.
class FlowvaneServer;

namespace Communication {
namespace HTTP {
namespace MultiClient {

// Command tags of the "HTTP.MultiClient" family, in registration order.
struct Create {};
// A tag holds no data: commands are told apart by type alone.
struct Destroy {};
struct SetInitialTimeToWait {};
struct Start {};
struct Stop {};
struct GetStatus {};
struct IsFinished {};
struct SetRemoteAddress {};
struct SetRemotePort {};
struct SetLocalPortRange {};
struct GetLocalPortRange {};
// Several settings, this one and the rate, duration and size limits that follow, have a setter tag
// but no matching getter tag.
struct SetMaximumConcurrentRequests {};
struct SetMaximumConcurrentConnectionAttempts {};
struct GetMaximumConcurrentConnectionAttempts {};
struct SetCumulativeConnectionLimit {};
struct SetSessionRateLimit {};
struct SetTotalDuration {};
struct SetSessionDuration {};
struct SetSessionSize {};
struct SetTotalSize {};
struct GetCumulativeSnapshot {};
struct GetHistory {};
struct SetSnapshotInterval {};
struct GetSnapshotInterval {};
struct SetSnapshotBufferLength {};
struct GetSnapshotBufferLength {};
struct SetHTTPMethod {};
struct GetHTTPMethod {};
struct SetMaximumSegmentSize {};
struct GetMaximumSegmentSize {};
struct SetReceiveWindow {};
struct GetReceiveWindow {};
struct SetSlowStartThreshold {};
struct GetSlowStartThreshold {};
struct SetWindowScaleEnabled {};
struct IsWindowScaleEnabled {};
struct SetCongestionAvoidanceAlgorithm {};
struct GetCongestionAvoidanceAlgorithm {};
struct SetTypeOfService {};
struct SetFlowLabel {};
struct SetReceiveWindowScale {};
struct GetReceiveWindowScale {};
struct GetInitialWindowSize {};
struct SetInitialWindowSize {};

// Multi-flow HTTP clients of a port.
void RegisterCommands(FlowvaneServer& server);

}  // namespace MultiClient
}  // namespace HTTP
}  // namespace Communication
}  // namespace Calverin
