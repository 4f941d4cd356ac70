#include <Calverin/commands/PacketDumpCommands.h>

#include "commands/Bind.h"

namespace Calverin {
namespace Communication {
namespace PacketDump {

void RegisterCommands(FlowvaneServer& server) { (void)server; }

}  // namespace PacketDump
}  // namespace Communication
}  // namespace Calverin
