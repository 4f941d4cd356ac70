#pragma once

// Commands that read or change one remote object of class Object, found by the identifier
// that comes first in their arguments.

#include <Calverin/Communication/Binding.h>

#include <utility>

namespace Calverin {
namespace Communication {
namespace Binding {

template <typename Object, typename Tag, typename R, typename Read>
void BindReading(RPC::Server& server, Read read) {
  Bind<Tag, R>(server, [read](RPC::ClientSession&, RPC::RemoteId id) -> R { return read(Lookup<Object>(id)); });
}

template <typename Object, typename Tag, typename Value, typename Set>
void BindSetting(RPC::Server& server, Set set) {
  Bind<Tag, void>(server,
                  [set](RPC::ClientSession&, RPC::RemoteId id, Value value) { set(Lookup<Object>(id), std::move(value)); });
}

}  // namespace Binding
}  // namespace Communication
}  // namespace Calverin
