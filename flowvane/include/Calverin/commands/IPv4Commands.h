#pragma once

namespace Calverin {
class FlowvaneServer;

namespace Communication {
namespace IPv4 {

// Command tags of the "IPv4" family.
struct AddIPv4Protocol {};
struct SetIP {};
struct SetGateway {};
struct SetNetmask {};
struct GetIP {};
struct GetGateway {};
struct GetNetmask {};
// Answered when the resolution ends; other requests are served meanwhile.
struct ResolveIP {};
struct SendGratuitousARPRequest {};
struct SendGratuitousARPReply {};

// A port's IPv4 layer: made through the port's identifier, then addressed through the
// identifier of its IPv4 controller.
void RegisterCommands(FlowvaneServer& server);

}  // namespace IPv4
}  // namespace Communication
}  // namespace Calverin
