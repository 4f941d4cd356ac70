/*
 * Registers the commands that create and query HTTPSessionInfoController objects. These are made
 * either from an HTTP client or from an HTTP server plus a client identifier string. Unlike the
 * other HTTP command files, this one uses no ControllerBindings: Object calls Lookup directly, and
 * the local Getter template invokes a const member and casts its result. The snapshot and history
 * getters are bound with BindWithBatch, the rest with Bind.
 */
#include <Calverin/commands/HTTPSessionInfoCommands.h>

#include "commands/Bind.h"

#include <Calverin/Controllers/HTTPClientController.h>
#include <Calverin/Controllers/HTTPServerController.h>
#include <Calverin/Controllers/HTTPSessionInfoController.h>
#include <Calverin/RPC/ClientSession.h>

#include <string>

namespace Calverin {
namespace Communication {
namespace HTTP {
namespace SessionInfo {

namespace {

using Binding::Bind;
using Binding::BindWithBatch;
using Binding::Lookup;
using RPC::ClientSession;
using RPC::RemoteId;
using C = HTTPSessionInfoController;

C& Object(const RemoteId& id) { return Lookup<C>(id); }

// Calls the const getter on the looked-up controller and static_casts the result to R; every use
// here passes the same type for R and T, so the cast changes nothing.
template <typename R, typename T, T (C::*Get)() const>
R Getter(ClientSession&, RemoteId id) {
  return static_cast<R>((Object(id).*Get)());
}

}  // namespace

void RegisterCommands(FlowvaneServer& server) {
  // The id must name an HTTPClientController, not a session info object.
  Bind<CreateClientInfo, RemoteId>(server, [](ClientSession&, RemoteId client) {
    return C::Create(Lookup<HTTPClientController>(client)).getRemoteId();
  });
  // The parent id must name an HTTPServerController, and clientId is passed to Create alongside
  // it.
  Bind<CreateServerInfoForClient, RemoteId>(server, [](ClientSession&, RemoteId parent, std::string clientId) {
    return C::Create(Lookup<HTTPServerController>(parent), clientId).getRemoteId();
  });
  Bind<Destroy, void>(server, [](ClientSession&, RemoteId id) { Object(id).destroy(); });
  Bind<GetMethod, std::string>(server, Getter<std::string, std::string, &C::getMethod>);
  Bind<GetRequestStatus, RequestStatus>(server, Getter<RequestStatus, RequestStatus, &C::getRequestStatus>);
  Bind<GetRequestType, RequestType>(server, Getter<RequestType, RequestType, &C::getRequestType>);
  Bind<GetRequestValue, long>(server, Getter<long, long, &C::getRequestValue>);
  BindWithBatch<GetIntervalSnapshot, Snapshot>(server, Getter<Snapshot, Snapshot, &C::getIntervalSnapshot>);
  BindWithBatch<GetCumulativeSnapshot, Snapshot>(server, Getter<Snapshot, Snapshot, &C::getCumulativeSnapshot>);
  BindWithBatch<GetCombinedSnapshotHistory, History>(server, Getter<History, History, &C::getCombinedSnapshotHistory>);
  Bind<GetIntervalDuration, long>(server, Getter<long, long, &C::getIntervalDuration>);
  Bind<GetBufferLength, long>(server, Getter<long, long, &C::getBufferLength>);
  // Both setters forward the long unchanged; SetIntervalBufferLength reaches setBufferLength.
  Bind<SetIntervalDuration, void>(server, [](ClientSession&, RemoteId id, long d) { Object(id).setIntervalDuration(d); });
  Bind<SetIntervalBufferLength, void>(server, [](ClientSession&, RemoteId id, long n) { Object(id).setBufferLength(n); });
}

}  // namespace SessionInfo
}  // namespace HTTP
}  // namespace Communication
}  // namespace Calverin
