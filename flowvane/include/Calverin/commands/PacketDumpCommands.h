#pragma once

namespace Calverin {
class FlowvaneServer;

namespace Communication {
namespace PacketDump {

// Registers the "PacketDump" command family.
void RegisterCommands(FlowvaneServer& server);

}  // namespace PacketDump
}  // namespace Communication
}  // namespace Calverin
