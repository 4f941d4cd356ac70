#pragma once

namespace Calverin {
class FlowvaneServer;

namespace Communication {
namespace HTTP {
namespace Server {

// Command tags of the "HTTP.Server" family, in registration order.
struct Create {};
struct Destroy {};
struct SetPort {};
struct GetPort {};
struct Start {};
struct GetClientIdentifiers {};
struct Stop {};
struct StoreSessions {};
struct GetStatus {};
struct GetWindowScaling {};
struct EnableWindowScaling {};
struct GetReceiveWindowScale {};
struct SetSlowStartThreshold {};
struct GetSlowStartThreshold {};
struct SetReceiveWindowScale {};
struct SetMaximumSegmentSize {};
struct GetMaximumSegmentSize {};
struct SetInitialWindowSize {};
struct GetInitialWindowSize {};
struct SetCongestionAvoidanceAlgorithm {};
struct GetCongestionAvoidanceAlgorithm {};
struct GetHistoryIntervalDuration {};
struct GetHistoryBufferLength {};
struct SetHistoryIntervalDuration {};
struct SetHistoryIntervalBufferLength {};
struct GetTcpHistoryIntervalDuration {};
struct GetTcpHistoryBufferLength {};
struct SetTcpHistoryIntervalDuration {};
struct SetTcpHistoryIntervalBufferLength {};

// What GetStatus replies.
enum class ServerStatus : int { Running = 100, Stopped = 110, Invalid = 900 };

// HTTP test servers of a port and the sessions they keep.
void RegisterCommands(FlowvaneServer& server);

}  // namespace Server
}  // namespace HTTP
}  // namespace Communication
}  // namespace Calverin
