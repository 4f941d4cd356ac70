#pragma once

// The binding pattern of the port server's families: Bind, BindAsync and Lookup, shared
// with the daemon, the port server's getters with their "/Batch" forms, and objects that
// go with the session that made them.
#include <Calverin/Communication/BatchTags.h>
#include <Calverin/Communication/Binding.h>
#include <Calverin/FlowvaneServer.h>
#include <Calverin/RPC/ClientSession.h>

#include <type_traits>
#include <vector>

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

// The "/Batch" form of a getter that empties what it reads (a history): every identifier is
// looked up and cast before any object is read, so that an unknown one costs no snapshots.
template <typename Tag, typename C, typename R>
void BindConsumingBatch(FlowvaneServer& server, R (C::*get)()) {
  auto batch = [get](RPC::ClientSession&, std::vector<RPC::RemoteId> ids) {
    std::vector<C*> objects;
    objects.reserve(ids.size());
    for (const auto& id : ids) objects.push_back(&Lookup<C>(id));
    std::vector<R> results;
    results.reserve(objects.size());
    for (C* object : objects) results.push_back((object->*get)());
    return results;
  };
  server.do_register<Batch<Bound<Tag>>>(GetTypeName(RPC::Identity<Tag>()) + "/Batch", batch,
                                        RPC::Detail::ArgumentTypeIsVoid<false>(),
                                        RPC::Detail::ResultTypeTag<std::vector<R>>());
}

// Destroys the object `id` of class C when `session` ends. Holds only the identifier: an
// object destroyed meanwhile (by any client) is skipped, and identifiers are never reused,
// so no other object can be reached.
template <typename C>
void DestroyWithSession(RPC::ClientSession& session, const RPC::RemoteId& id) {
  session.addCleanup([id] {
    if (auto* object = dynamic_cast<C*>(RPC::ServerObjectInterface::FindInterfaceById(id))) object->destroy();
  });
}

}  // namespace Binding
}  // namespace Communication
}  // namespace Calverin
