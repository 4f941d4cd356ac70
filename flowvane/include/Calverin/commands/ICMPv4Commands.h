#pragma once

namespace Calverin {
class FlowvaneServer;

namespace Communication {
namespace ICMPv4 {

// Command tags of the "ICMPv4" family.
struct CreateSession {};
struct DestroySession {};
struct GetStats {};
namespace SessionInfo {
struct GetCumulativeSnapshot {};
}  // namespace SessionInfo
struct ClearStats {};
struct SendEchoRequest {};
struct SetDestinationIP {};
struct SetTTL {};
struct SetTypeOfService {};
struct SetDataSize {};
struct SetEchoLoopInterval {};
struct SetEchoLoopCount {};
struct StartEchoLoop {};
struct StopEchoLoop {};

// ICMPv4 echo sessions: made on a port with an IPv4 layer, then addressed through their own
// identifiers. The counters are the port's, per echo identifier.
void RegisterCommands(FlowvaneServer& server);

}  // namespace ICMPv4
}  // namespace Communication
}  // namespace Calverin
