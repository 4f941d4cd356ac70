#pragma once

namespace Calverin {
class FlowvaneServer;

namespace Communication {
namespace IPv6 {

// Command tags of the "IPv6" family.
struct AddIPv6Protocol {};
struct AddManualIP {};
struct RemoveManualIP {};
struct GetManualIPs {};
struct GetStatelessIPs {};
struct GetDHCPIPs {};
struct ClearManualIPs {};
struct GetLinkLocalIP {};
struct NeighborDiscovery {};
struct Resolve {};
// Answered when router discovery has; other requests are served meanwhile.
struct StatelessAutoconfiguration {};
struct GetGateway {};
struct SetGateway {};
struct GetRouters {};

// A port's IPv6 layer: made through the port's identifier, then addressed through the
// identifier of an IPv6 controller. Lists travel as one STRING holding every entry.
void RegisterCommands(FlowvaneServer& server);

}  // namespace IPv6
}  // namespace Communication
}  // namespace Calverin
