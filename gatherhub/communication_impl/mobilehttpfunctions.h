#pragma once

// The HTTP client commands and the session-information commands that read what the
// device reported of a client's session: the session information of a device's HTTP
// client is the client itself.

namespace Calverin {

class GHDaemon;

namespace Communication {
namespace HTTP {
namespace Client {

struct Create {};
struct Destroy {};
struct GetRemotePort {};
struct SetRemotePort {};
struct GetLocalPort {};
struct SetLocalPort {};
struct SetRequestDuration {};
struct GetRemoteAddress {};
struct SetRemoteAddress {};
struct SetMethod {};
struct GetMethod {};
struct SetTypeOfService {};
struct SetRequestInitialTimeToWait {};
struct GetServerClientId {};
struct GetClientId {};
struct GetServerId {};
struct SetRateLimit {};
struct EnableTcpRestart {};
struct GetHistoryIntervalDuration {};
struct SetHistoryIntervalDuration {};
struct SetLatencyEnabled {};

// Both families, the clients' first.
void RegisterCommands(::Calverin::GHDaemon& daemon);

}  // namespace Client

namespace SessionInfo {

struct CreateClientInfo {};
struct Destroy {};
struct GetMethod {};
struct GetRequestStatus {};
struct GetRequestType {};
struct GetRequestValue {};
struct GetIntervalDuration {};
struct SetIntervalDuration {};
struct GetIntervalSnapshot {};
struct GetCumulativeSnapshot {};
struct GetCombinedSnapshotHistory {};

}  // namespace SessionInfo
}  // namespace HTTP
}  // namespace Communication
}  // namespace Calverin
