/*
 * Registers the PPPoE client commands: a client is created on a port controller, and later
 * commands find it by RemoteId to set its service name, start it, terminate it or read its status.
 */
#include <Calverin/commands/PPPoEClientCommands.h>

#include "commands/Bind.h"

#include <Calverin/Controllers/FlowvanePortController.h>
#include <Calverin/Controllers/PPPoEClientController.h>
#include <Calverin/RPC/ClientSession.h>

#include <functional>
#include <future>
#include <string>

namespace Calverin {
namespace Communication {
namespace PPPoE {
namespace Client {

namespace {

using Binding::Bind;
using Binding::BindAsync;
using Binding::Lookup;
using RPC::ClientSession;
using RPC::RemoteId;
using Controller = PPPoEClientController;

}  // namespace

void RegisterCommands(FlowvaneServer& server) {
  Bind<Create, RemoteId>(server, [](ClientSession&, RemoteId id) {
    return Controller::Create(Lookup<FlowvanePortController>(id)).getRemoteId();
  });
  Bind<SetServiceName, void>(server, [](ClientSession&, RemoteId id, std::string name) {
    Lookup<Controller>(id).setServiceName(name);
  });
  // Start answers asynchronously: the handler returns nothing itself, and the controller is given
  // the reply callback to answer later with a future of int.
  BindAsync<Start, int>(server, [](ClientSession&, const std::function<void(std::future<int>)>& reply, RemoteId id) {
    Lookup<Controller>(id).start(reply);
  });
  Bind<Terminate, void>(server, [](ClientSession&, RemoteId id) { Lookup<Controller>(id).terminate(); });
  Bind<GetStatus, int>(server, [](ClientSession&, RemoteId id) { return Lookup<Controller>(id).getStatus(); });
}

}  // namespace Client
}  // namespace PPPoE
}  // namespace Communication
}  // namespace Calverin
