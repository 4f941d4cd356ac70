#pragma once

#include <Calverin/Communication/GetTypeName.h>
#include <Calverin/RPC/CommandTraits.h>
#include <Calverin/RPC/Identity.h>
#include <Calverin/RPC/RemoteId.h>
#include <Calverin/RPC/Server.h>
#include <Calverin/RPC/ServerObjectInterface.h>

#include <utility>

// The binding pattern every command family of both programs follows.
namespace Calverin {
namespace Communication {
namespace Binding {

// Registers a synchronous command function (ClientSession&, arguments...) under the wire
// name of Tag. R is its result (void for none); NoArguments skips unpacking altogether.
template <typename Tag, typename R, bool NoArguments = false, typename F>
void Bind(RPC::Server& server, F function) {
  server.do_register<Tag>(GetTypeName(RPC::Identity<Tag>()), std::move(function),
                          RPC::Detail::ArgumentTypeIsVoid<NoArguments>(), RPC::Detail::ResultTypeTag<R>());
}

// The same for a function (ClientSession&, const std::function<void(std::future<R>)>&,
// arguments...) that replies through the completion, once, maybe later and from another
// thread.
template <typename Tag, typename R, bool NoArguments = false, typename F>
void BindAsync(RPC::Server& server, F function) {
  server.do_register_async<Tag>(GetTypeName(RPC::Identity<Tag>()), std::move(function),
                                RPC::Detail::ArgumentTypeIsVoid<NoArguments>(), RPC::Detail::ResultTypeTag<R>());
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
