#pragma once

namespace Calverin {
class FlowvaneServer;

namespace Communication {
namespace TCP {
namespace Socket {

// Command tags of the "TCP.Socket" family, in registration order.
struct Create {};
struct Destroy {};
struct GetRemoteAddress {};
struct SetRemoteAddress {};
struct GetRemotePort {};
struct SetRemotePort {};
struct Open {};
struct Close {};
struct Shutdown {};
struct Send {};
struct Receive {};
struct GetConnectionState {};

// Raw TCP client sockets of a port; Open and Receive reply when the stack is done.
void RegisterCommands(FlowvaneServer& server);

}  // namespace Socket
}  // namespace TCP
}  // namespace Communication
}  // namespace Calverin
