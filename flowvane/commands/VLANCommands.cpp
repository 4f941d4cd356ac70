/*
 * Registers the VLAN commands of a traffic port with the server. Each handler looks up the port
 * controller named by its RemoteId and forwards the call to that port's matching VLAN method. The
 * plain getters and setters always act on tag index 0. The ByIndex forms take the tag index as
 * their first argument after the id, and GetCount reports how many tags the port holds.
 */
#include <Calverin/commands/VLANCommands.h>

#include "commands/Bind.h"

#include <Calverin/Controllers/FlowvanePortController.h>

namespace Calverin {
namespace Communication {
namespace VLAN {

namespace {
using Binding::Bind;
using Binding::Lookup;
using RPC::ClientSession;
using RPC::RemoteId;
using Port = FlowvanePortController;
}  // namespace

void RegisterCommands(FlowvaneServer& server) {
  // Adds one tag to the port and returns nothing to the client.
  Bind<AddVLANTag, void>(server, [](ClientSession&, RemoteId id) { Lookup<Port>(id).addVLANTag(); });
  // Index 0 is the first tag, so this gives the same value as GetIdByIndex with i = 0.
  Bind<GetId, int>(server, [](ClientSession&, RemoteId id) { return Lookup<Port>(id).getVLANId(0); });
  Bind<SetId, void>(server, [](ClientSession&, RemoteId id, int v) { Lookup<Port>(id).setVLANId(0, v); });
  Bind<GetPriority, int>(server, [](ClientSession&, RemoteId id) { return Lookup<Port>(id).getVLANPriority(0); });
  Bind<SetPriority, void>(server, [](ClientSession&, RemoteId id, int v) { Lookup<Port>(id).setVLANPriority(0, v); });
  Bind<GetDropEligible, bool>(server,
                              [](ClientSession&, RemoteId id) { return Lookup<Port>(id).getVLANDropEligible(0); });
  Bind<SetDropEligible, void>(
      server, [](ClientSession&, RemoteId id, bool v) { Lookup<Port>(id).setVLANDropEligible(0, v); });
  Bind<GetCount, int>(server, [](ClientSession&, RemoteId id) { return Lookup<Port>(id).getVLANCount(); });
  // The port returns the protocol id in its own type, so it is cast to int for the reply.
  Bind<GetProtocolIdByIndex, int>(
      server, [](ClientSession&, RemoteId id, int i) { return static_cast<int>(Lookup<Port>(id).getVLANProtocolId(i)); });
  // The index i is passed straight through, with no range check here; any limit is the port's to
  // enforce.
  Bind<GetIdByIndex, int>(server, [](ClientSession&, RemoteId id, int i) { return Lookup<Port>(id).getVLANId(i); });
  Bind<SetIdByIndex, void>(server,
                           [](ClientSession&, RemoteId id, int i, int v) { Lookup<Port>(id).setVLANId(i, v); });
  Bind<GetPriorityByIndex, int>(
      server, [](ClientSession&, RemoteId id, int i) { return Lookup<Port>(id).getVLANPriority(i); });
  Bind<SetPriorityByIndex, void>(
      server, [](ClientSession&, RemoteId id, int i, int v) { Lookup<Port>(id).setVLANPriority(i, v); });
  Bind<GetDropEligibleByIndex, bool>(
      server, [](ClientSession&, RemoteId id, int i) { return Lookup<Port>(id).getVLANDropEligible(i); });
  Bind<SetDropEligibleByIndex, void>(
      server, [](ClientSession&, RemoteId id, int i, bool v) { Lookup<Port>(id).setVLANDropEligible(i, v); });
}

}  // namespace VLAN
}  // namespace Communication
}  // namespace Calverin
