#pragma once

namespace Calverin {
class FlowvaneServer;

namespace Communication {
namespace TCP {
namespace SessionInfo {

// Command tags of the "TCP.SessionInfo" family, in registration order.
struct Create {};
struct GetMaximumSegmentSize {};
struct GetCongestionAvoidanceAlgorithm {};
struct GetConnectionState {};
struct GetCumulativeSnapshot {};
struct GetIntervalSnapshot {};
struct GetCombinedSnapshotHistory {};
struct GetIntervalDuration {};
struct GetBufferLength {};
struct SetIntervalDuration {};
struct SetIntervalBufferLength {};

// The TCP connection of an HTTP session information object; destroyed with its parent.
void RegisterCommands(FlowvaneServer& server);

}  // namespace SessionInfo
}  // namespace TCP
}  // namespace Communication
}  // namespace Calverin
