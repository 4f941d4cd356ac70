/*
 * Registers two read-only commands that find an engine interface by the name carried in the
 * RemoteId and return its speed or switch id, cast to long for the reply.
 */
#include <Calverin/commands/InterfaceCommands.h>

#include "commands/Bind.h"

#include <Calverin/Engine/FlowvaneInterface.h>

namespace Calverin {
namespace Communication {
namespace Interface {

void RegisterCommands(FlowvaneServer& server) {
  using RPC::ClientSession;
  using RPC::RemoteId;
  Binding::Bind<GetSpeed, long>(server, [](ClientSession&, RemoteId name) {
    return static_cast<long>(FlowvaneInterface::GetByName(name.toString()).getSpeed());
  });
  Binding::Bind<GetSwitchId, long>(server, [](ClientSession&, RemoteId name) {
    return static_cast<long>(FlowvaneInterface::GetByName(name.toString()).getSwitchId());
  });
}

}  // namespace Interface
}  // namespace Communication
}  // namespace Calverin
