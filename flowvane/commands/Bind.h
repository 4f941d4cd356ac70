#pragma once

#include <Calverin/Communication/GetTypeName.h>
#include <Calverin/FlowvaneServer.h>
#include <Calverin/RPC/CommandTraits.h>
#include <Calverin/RPC/Identity.h>
#include <Calverin/RPC/RemoteId.h>
#include <Calverin/RPC/ServerObjectInterface.h>

#include <type_traits>
#include <utility>

// The binding pattern every family of the port server follows.
namespace Calverin {
namespace Communication {
namespace Binding {

// Registers a synchronous command function (ClientSession&, arguments...) under the wire
// name of Tag. R is its result (void for none); NoArguments skips unpacking altogether.
template <typename Tag, typename R, bool NoArguments = false, typename F>
void Bind(FlowvaneServer& server, F function) {
  server.do_register<Tag>(GetTypeName(RPC::Identity<Tag>()), std::move(function),
                          RPC::Detail::ArgumentTypeIsVoid<NoArguments>(), RPC::Detail::ResultTypeTag<R>());
}

// Registers an asynchronous command function (ClientSession&, completion, arguments...),
// whose completion of std::future<R> sends the reply, once, from whichever thread calls it.
template <typename Tag, typename R, typename F>
void BindAsync(FlowvaneServer& server, F function) {
  server.do_register_async<Tag>(GetTypeName(RPC::Identity<Tag>()), std::move(function),
                                RPC::Detail::ArgumentTypeIsVoid<false>(), RPC::Detail::ResultTypeTag<R>());
}

// Registers a getter of one object (ClientSession&, RemoteId) and, directly after it, its
// "/Batch" form over a list of identifiers; the first one that fails fails the whole list.
template <typename Tag, typename R, typename F>
void BindWithBatch(FlowvaneServer& server, F getter) {
  Bind<Tag, R>(server, getter);
  server.do_registerBatch<Tag>(getter, std::integral_constant<int, 1>());
}

// The object under `id` as a T: "Remote object not found: <id>" when there is none,
// std::bad_cast when it is of another class. Always the first step of a handler.
template <typename T>
T& Lookup(const RPC::RemoteId& id) {
  return dynamic_cast<T&>(RPC::ServerObjectInterface::GetInterfaceById(id));
}

}  // namespace Binding
}  // namespace Communication
}  // namespace Calverin
