#pragma once

// The binding pattern of the port server's families: Bind, BindAsync and Lookup, shared
// with the daemon, and the port server's getters with their "/Batch" forms.
#include <Calverin/Communication/Binding.h>
#include <Calverin/FlowvaneServer.h>

#include <type_traits>

namespace Calverin {
namespace Communication {
namespace Binding {

// Registers a getter of one object (ClientSession&, RemoteId) and, directly after it, its
// "/Batch" form over a list of identifiers; the first one that fails fails the whole list.
template <typename Tag, typename R, typename F>
void BindWithBatch(FlowvaneServer& server, F getter) {
  Bind<Tag, R>(server, getter);
  server.do_registerBatch<Tag>(getter, std::integral_constant<int, 1>());
}

}  // namespace Binding
}  // namespace Communication
}  // namespace Calverin
