#pragma once

namespace Calverin {
class FlowvaneServer;

namespace Communication {
namespace HTTP {
namespace Client {

// Command tags of the "HTTP.Client" family, in registration order.
struct Create {};
struct Destroy {};
struct GetRequestStatus {};
struct SetRequestURI {};
struct GetRequestURI {};
struct SetRequestSize {};
struct SetRateLimit {};
struct SetRequestDuration {};
struct SetRequestPage {};
struct SetRemotePort {};
struct GetRemotePort {};
struct SetRemoteAddress {};
struct GetRemoteAddress {};
struct SetLocalPort {};
struct StartRequest {};
struct StopRequest {};
struct GetLocalPort {};
struct SetMethod {};
struct GetMethod {};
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
struct SetReceiveWindowScale {};
struct GetReceiveWindowScale {};
struct SetCaptureEnabled {};
struct GetCapture {};
struct SetRequestStartType {};
struct ClearCapture {};
struct GetClientId {};
struct GetServerId {};
struct GetServerClientId {};
struct IsFinished {};
struct HasSession {};
struct RethrowException {};
struct GetInitialWindowSize {};
struct SetInitialWindowSize {};
struct CreatePageRequestSchedule {};
struct GetHistoryIntervalDuration {};
struct GetHistoryBufferLength {};
struct SetHistoryIntervalDuration {};
struct SetHistoryIntervalBufferLength {};
struct GetTcpHistoryIntervalDuration {};
struct GetTcpHistoryBufferLength {};
struct SetTcpHistoryIntervalDuration {};
struct SetTcpHistoryIntervalBufferLength {};
struct SetTypeOfService {};
struct SetFlowLabel {};
struct SetLatencyEnabled {};

// The keys of the map that SetRequestURI replies.
enum UriInfoId : int { RemoteAddress = 10, RemotePort = 20, RequestPage = 30 };

// HTTP test clients of a port: made on a port, then addressed through their own identifiers.
void RegisterCommands(FlowvaneServer& server);

}  // namespace Client
}  // namespace HTTP
}  // namespace Communication
}  // namespace Calverin
