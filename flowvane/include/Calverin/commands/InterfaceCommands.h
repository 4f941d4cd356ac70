#pragma once

namespace Calverin {
class FlowvaneServer;

namespace Communication {
namespace Interface {

// Command tags of the "Interface" family.
struct GetSpeed {};
struct GetSwitchId {};

// Questions about one traffic interface, found by name.
void RegisterCommands(FlowvaneServer& server);

}  // namespace Interface
}  // namespace Communication
}  // namespace Calverin
