#pragma once

namespace Calverin {
class FlowvaneServer;

namespace Communication {
namespace PPP {

// Command tags of the "PPP" family.
struct CreateOnTopOfPPPoE {};
namespace PAP {
struct SetConfig {};
}
namespace CHAP {
struct SetSecret {};
}
namespace IPv4CP {
struct SetLocalIPAddress {};
struct SetLocalIPAddressPeerProvided {};
struct GetLocalIPAddress {};
struct GetRemoteIPAddress {};
struct Open {};
struct Close {};
}  // namespace IPv4CP
namespace IPv6CP {
struct GetLocalInterfaceId {};
struct GetRemoteInterfaceId {};
struct Open {};
struct Close {};
}  // namespace IPv6CP

// The PPP link of a port's PPPoE client: made through a PPPoE client object's identifier,
// then addressed through the PPP object's.
void RegisterCommands(FlowvaneServer& server);

}  // namespace PPP
}  // namespace Communication
}  // namespace Calverin
