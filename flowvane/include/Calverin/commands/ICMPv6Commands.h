#pragma once

namespace Calverin {
class FlowvaneServer;

namespace Communication {
namespace ICMPv6 {

// Command tags of the "ICMPv6" family.
struct CreateSession {};
struct DestroySession {};
struct GetStats {};
namespace SessionInfo {
struct GetCumulativeSnapshot {};
}  // namespace SessionInfo
struct SendEchoRequest {};
struct SetDestinationIP {};
struct SetDataSize {};
struct SetEchoLoopInterval {};
struct StartEchoLoop {};
struct StopEchoLoop {};
struct SetHopLimit {};
struct SetTrafficClass {};
struct ClearStats {};
struct SetEchoLoopCount {};

// ICMPv6 echo sessions: made on a port with an IPv6 layer, then addressed through their own
// identifiers. The counters are the port's, per echo identifier.
void RegisterCommands(FlowvaneServer& server);

}  // namespace ICMPv6
}  // namespace Communication
}  // namespace Calverin
