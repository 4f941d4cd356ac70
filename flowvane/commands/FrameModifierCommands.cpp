/*
 * Registers the field modifier commands of a frame. Two creation commands add an incremental or a
 * random FieldModifierController to the FrameController named by the id and return the new
 * modifier's id. Every other command looks the modifier up by its own id and forwards one setter
 * or getter. Offset and length travel as int, while the values and the step travel as long.
 */
#include <Calverin/commands/FrameModifierCommands.h>

#include "commands/Bind.h"

#include <Calverin/Controllers/FieldModifierController.h>
#include <Calverin/Controllers/FrameController.h>

namespace Calverin {
namespace Communication {
namespace FrameModifier {

namespace {
using Binding::Bind;
using Binding::Lookup;
using RPC::ClientSession;
using RPC::RemoteId;
using Modifier = FieldModifierController;
}  // namespace

void RegisterCommands(FlowvaneServer& server) {
  // This id belongs to the frame, not to a modifier. The returned modifier id is what the client
  // passes to every other command here.
  Bind<AddIncrementalFieldModifier, RemoteId>(server, [](ClientSession&, RemoteId id) {
    return Modifier::CreateIncremental(Lookup<FrameController>(id)).getRemoteId();
  });
  Bind<AddRandomFieldModifier, RemoteId>(server, [](ClientSession&, RemoteId id) {
    return Modifier::CreateRandom(Lookup<FrameController>(id)).getRemoteId();
  });
  // Destroy is called on the modifier found by id, so the frame's id does not work here.
  Bind<DestroyFieldModifier, void>(server, [](ClientSession&, RemoteId id) { Lookup<Modifier>(id).destroy(); });
  Bind<SetFieldModifierOffset, void>(server,
                                     [](ClientSession&, RemoteId id, int v) { Lookup<Modifier>(id).setOffset(v); });
  Bind<GetFieldModifierOffset, int>(server, [](ClientSession&, RemoteId id) { return Lookup<Modifier>(id).getOffset(); });
  Bind<SetFieldModifierLength, void>(server,
                                     [](ClientSession&, RemoteId id, int v) { Lookup<Modifier>(id).setLength(v); });
  Bind<GetFieldModifierLength, int>(server, [](ClientSession&, RemoteId id) { return Lookup<Modifier>(id).getLength(); });
  // Minimum, maximum, initial value and step pass through unchanged as long, with no range check
  // in these commands.
  Bind<SetFieldModifierMinimumValue, void>(
      server, [](ClientSession&, RemoteId id, long v) { Lookup<Modifier>(id).setMinimumValue(v); });
  Bind<GetFieldModifierMinimumValue, long>(
      server, [](ClientSession&, RemoteId id) { return Lookup<Modifier>(id).getMinimumValue(); });
  Bind<SetFieldModifierMaximumValue, void>(
      server, [](ClientSession&, RemoteId id, long v) { Lookup<Modifier>(id).setMaximumValue(v); });
  Bind<GetFieldModifierMaximumValue, long>(
      server, [](ClientSession&, RemoteId id) { return Lookup<Modifier>(id).getMaximumValue(); });
  Bind<SetFieldModifierInitialValue, void>(
      server, [](ClientSession&, RemoteId id, long v) { Lookup<Modifier>(id).setInitialValue(v); });
  Bind<GetFieldModifierInitialValue, long>(
      server, [](ClientSession&, RemoteId id) { return Lookup<Modifier>(id).getInitialValue(); });
  Bind<SetFieldModifierValueStep, void>(server,
                                        [](ClientSession&, RemoteId id, long v) { Lookup<Modifier>(id).setStep(v); });
  Bind<GetFieldModifierValueStep, long>(server,
                                        [](ClientSession&, RemoteId id) { return Lookup<Modifier>(id).getStep(); });
}

}  // namespace FrameModifier
}  // namespace Communication
}  // namespace Calverin
