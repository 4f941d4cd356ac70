#pragma once

namespace Calverin {
class FlowvaneServer;

namespace Communication {
namespace HTTP {
namespace MultiServer {

// Command tags of the "HTTP.MultiServer" family, in registration order.
struct Create {};
struct Destroy {};
struct SetPort {};
struct GetPort {};
struct Start {};
struct Stop {};
struct GetCumulativeSnapshot {};
struct GetHistory {};
struct SetSnapshotInterval {};
struct GetSnapshotInterval {};
struct SetSnapshotBufferLength {};
struct GetSnapshotBufferLength {};
struct IsWindowScaleEnabled {};
struct SetWindowScaleEnabled {};
struct SetWindowScaleFactor {};
struct GetWindowScaleFactor {};
struct SetSlowStartThreshold {};
struct GetSlowStartThreshold {};
struct SetMaximumSegmentSize {};
struct GetMaximumSegmentSize {};
struct SetInitialWindowSize {};
struct GetInitialWindowSize {};
struct SetCongestionAvoidanceAlgorithm {};
struct GetCongestionAvoidanceAlgorithm {};

// Multi-flow HTTP servers of a port.
void RegisterCommands(FlowvaneServer& server);

}  // namespace MultiServer
}  // namespace HTTP
}  // namespace Communication
}  // namespace Calverin
