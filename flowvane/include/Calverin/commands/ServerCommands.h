#pragma once

namespace Calverin {
class FlowvaneServer;

namespace Communication {
namespace Server {

// Command tags of the "Server" family.
struct GetInterfaces {};
struct GetVersion {};
struct GetType {};
struct GetServiceType {};
struct GetSeries {};
struct GetMachineId {};
struct GetServiceID {};
struct GetUsers {};
struct StartPorts {};
struct StopPorts {};
struct GetCurrentTimestamp {};

// The server's identity, its interfaces and users, its clock, and the common start and
// stop of several ports.
void RegisterCommands(FlowvaneServer& server);

}  // namespace Server
}  // namespace Communication
}  // namespace Calverin
