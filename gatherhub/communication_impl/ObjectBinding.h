#pragma once

// Commands that read or change one remote object of class Object, found by the identifier
// that comes first in their arguments.

#include <Calverin/Communication/Binding.h>

#include <utility>

namespace Calverin {
namespace Communication {
namespace Binding {

template <typename Object>
struct ObjectCommands {
  // A command that answers what `read` gives of the object.
  template <typename Tag, typename R, typename Read>
  static void Reading(RPC::Server& server, Read read) {
    Bind<Tag, R>(server, [read](RPC::ClientSession&, RPC::RemoteId id) -> R { return read(Lookup<Object>(id)); });
  }

  // A command that hands its one value to `set` with the object.
  template <typename Tag, typename Value, typename Set>
  static void Setting(RPC::Server& server, Set set) {
    Bind<Tag, void>(server, [set](RPC::ClientSession&, RPC::RemoteId id, Value value) {
      set(Lookup<Object>(id), std::move(value));
    });
  }
};

}  // namespace Binding
}  // namespace Communication
}  // namespace Calverin
