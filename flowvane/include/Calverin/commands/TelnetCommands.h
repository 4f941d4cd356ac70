#pragma once

namespace Calverin {
class FlowvaneServer;

namespace Communication {
namespace Telnet {
namespace Client {

// Command tags of the "Telnet.Client" family, in registration order.
struct Create {};
struct Destroy {};
struct GetRemoteAddress {};
struct SetRemoteAddress {};
struct GetLocalPort {};
struct GetRemotePort {};
struct SetLocalPort {};
struct SetRemotePort {};
struct Open {};
struct Close {};
struct Send {};
struct Receive {};
struct GetByteCounters {};
struct GetConnectionState {};

// Telnet clients of a port; every command replies before its handler returns.
void RegisterCommands(FlowvaneServer& server);

}  // namespace Client
}  // namespace Telnet
}  // namespace Communication
}  // namespace Calverin
