#pragma once

namespace Calverin {
class FlowvaneServer;

namespace Communication {
namespace HTTP {
namespace SessionInfo {

// Command tags of the "HTTP.SessionInfo" family, in registration order.
struct CreateClientInfo {};
struct CreateServerInfoForClient {};
struct Destroy {};
struct GetMethod {};
struct GetRequestStatus {};
struct GetRequestType {};
struct GetRequestValue {};
struct GetIntervalSnapshot {};
struct GetCumulativeSnapshot {};
struct GetCombinedSnapshotHistory {};
struct GetIntervalDuration {};
struct GetBufferLength {};
struct SetIntervalDuration {};
struct SetIntervalBufferLength {};

// Views of one HTTP test session, made under an HTTP client or server.
void RegisterCommands(FlowvaneServer& server);

}  // namespace SessionInfo
}  // namespace HTTP
}  // namespace Communication
}  // namespace Calverin
