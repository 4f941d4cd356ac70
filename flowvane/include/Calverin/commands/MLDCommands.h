#pragma once

namespace Calverin {
class FlowvaneServer;

namespace Communication {
namespace MLD {

// Command tags of the "MLD" family.
struct Create {};
struct Destroy {};
struct CreateSession {};
struct DestroySession {};
struct StartListening {};
struct StopListening {};
struct IPv6MulticastListen {};
struct CreateStartSchedule {};
struct CreateStopSchedule {};
struct CreateIPMulticastListenSchedule {};

namespace Schedule {
struct SetFilterMode {};
struct SetSourceList {};
}  // namespace Schedule

// A port's MLD object (made from its IPv6 object), its listener sessions and their schedules,
// with the settings of a listen schedule.
void RegisterCommands(FlowvaneServer& server);

namespace ProtocolInfo {

struct Create {};
struct Destroy {};
struct GetCumulativeSnapshot {};

// The counters of a port's MLD layer.
void RegisterCommands(FlowvaneServer& server);

}  // namespace ProtocolInfo

namespace SessionInfo {

struct CreateSessionInfo {};
struct CreateMulticastAddressInfo {};
struct Destroy {};
struct GetCumulativeSnapshot {};

// The counters of one listener session, found by its session object or by address.
void RegisterCommands(FlowvaneServer& server);

}  // namespace SessionInfo

}  // namespace MLD
}  // namespace Communication
}  // namespace Calverin
