/*
 * Registers packet capture commands: a capture controller is created on an engine interface named
 * by the RemoteId and tied to the client session, then started, stopped, configured with a
 * snapshot length and filter, and read out in parts.
 */
#include <Calverin/commands/PacketDumpCommands.h>

#include "commands/Bind.h"

#include <Calverin/Engine/FlowvaneInterface.h>
#include <Calverin/Controllers/PacketDumpController.h>
#include <Calverin/RPC/ClientSession.h>

#include <cstdint>
#include <string>

namespace Calverin {
namespace Communication {
namespace PacketDump {

namespace {

using Binding::Bind;
using Binding::DestroyWithSession;
using Binding::Lookup;
using RPC::ClientSession;
using RPC::RemoteId;
using Controller = PacketDumpController;

}  // namespace

void RegisterCommands(FlowvaneServer& server) {
  Bind<Create, RemoteId>(server, [](ClientSession& session, RemoteId interface) {
    FlowvaneInterface& found = FlowvaneInterface::GetByName(interface.toString());
    const RemoteId id = Controller::Create(found).getRemoteId();
    // Links the capture's lifetime to the calling session through DestroyWithSession before the
    // client receives the id.
    DestroyWithSession<Controller>(session, id);
    return id;
  });
  Bind<Destroy, void>(server, [](ClientSession&, RemoteId id) { Lookup<Controller>(id).destroy(); });
  Bind<Start, void>(server, [](ClientSession&, RemoteId id) { Lookup<Controller>(id).start(); });
  Bind<Stop, void>(server, [](ClientSession&, RemoteId id) { Lookup<Controller>(id).stop(); });
  Bind<SetSnapshotLength, void>(
      server, [](ClientSession&, RemoteId id, int length) { Lookup<Controller>(id).setSnapshotLength(length); });
  Bind<GetSnapshotLength, int>(server,
                               [](ClientSession&, RemoteId id) { return Lookup<Controller>(id).getSnapshotLength(); });
  Bind<SetFilter, void>(server, [](ClientSession&, RemoteId id, std::string filter) {
    // The filter string is moved into the controller, so no copy is made here.
    Lookup<Controller>(id).setFilter(std::move(filter));
  });
  Bind<GetFilter, std::string>(server, [](ClientSession&, RemoteId id) { return Lookup<Controller>(id).getFilter(); });
  // The 64-bit argument is part of the wire form and has no effect.
  Bind<DownloadPart, std::string>(server, [](ClientSession&, RemoteId id, long, int count) {
    // Only the count reaches the controller, and the data comes back to the client as a string.
    return Lookup<Controller>(id).getData(count);
  });
}

}  // namespace PacketDump
}  // namespace Communication
}  // namespace Calverin
