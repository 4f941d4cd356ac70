#pragma once

namespace Calverin {
class FlowvaneServer;

namespace Communication {
namespace PPPoE {
namespace Client {

// Command tags of the "PPPoE.Client" family.
struct Create {};
struct SetServiceName {};
// Answered once the PPP link is up (or has failed); other requests are served meanwhile.
struct Start {};
struct Terminate {};
struct GetStatus {};

// A port's PPPoE client: made through the port's identifier, then addressed through the
// client object's.
void RegisterCommands(FlowvaneServer& server);

}  // namespace Client
}  // namespace PPPoE
}  // namespace Communication
}  // namespace Calverin
