/*
 * Binds the TCP socket commands: Create makes a TCPSocketController under a port, and the rest
 * resolve the socket by id. Open and Receive are bound asynchronously. The RPC layer hands in a
 * reply function, the controller calls it with a future when the operation ends, and a failure
 * travels in that future. All other commands run and answer at once.
 */
#include <Calverin/commands/TCPSocketCommands.h>

#include "commands/Bind.h"

#include <Calverin/Communication/RangedValue.h>
#include <Calverin/Communication/TCPResults.h>
#include <Calverin/Controllers/FlowvanePortController.h>
#include <Calverin/RPC/ClientSession.h>
#include <Calverin/Stack/Future.h>
#include <Calverin/Controllers/TCPSocketController.h>

#include <limits>
#include <string>
#include <utility>

namespace Calverin {
namespace Communication {
namespace TCP {
namespace Socket {

namespace {

using Binding::Bind;
using Binding::BindAsync;
using Binding::Lookup;
using RPC::ClientSession;
using RPC::RemoteId;
// Ports of 0 or less are refused before the lookup; the controller refuses those above 65535.
using PositivePort = RangedValue<int, 1, std::numeric_limits<int>::max()>;

TCPSocketController& Object(const RemoteId& id) { return Lookup<TCPSocketController>(id); }

void OpenCommand(ClientSession&, const std::function<void(std::future<void>)>& reply, RemoteId id) {
  // The reply is handed straight to open_async, which calls it when the open ends.
  Object(id).open_async(reply);
}

void ReceiveCommand(ClientSession&, const std::function<void(std::future<std::string>)>& reply, RemoteId id) {
  // A copy is captured because the reply arrives by reference and the callback may run after this
  // function returns.
  auto completion = reply;
  // The controller's callback carries a Stack::Internal first argument, which is dropped here;
  // only the future reaches the client.
  Object(id).receive_async([completion](Stack::Internal, std::future<std::string> received) {
    completion(std::move(received));
  });
}

}  // namespace

void RegisterCommands(FlowvaneServer& server) {
  Bind<Create, RemoteId>(server, [](ClientSession&, RemoteId port) {
    return TCPSocketController::Create(Lookup<FlowvanePortController>(port)).getRemoteId();
  });
  Bind<Destroy, void>(server, [](ClientSession&, RemoteId id) { Object(id).destroy(); });
  Bind<GetRemoteAddress, std::string>(server,
                                      [](ClientSession&, RemoteId id) { return Object(id).getRemoteAddress(); });
  Bind<SetRemoteAddress, void>(server, [](ClientSession&, RemoteId id, std::string address) {
    Object(id).setRemoteAddress(address);
  });
  Bind<GetRemotePort, int>(server, [](ClientSession&, RemoteId id) { return int(Object(id).getRemotePort()); });
  // PositivePort has already refused 0 and negative values by the time this runs; get() unwraps
  // the int.
  Bind<SetRemotePort, void>(server, [](ClientSession&, RemoteId id, PositivePort port) {
    Object(id).setRemotePort(port.get());
  });
  BindAsync<Open, void>(server, OpenCommand);
  Bind<Close, void>(server, [](ClientSession&, RemoteId id) { Object(id).close(); });
  Bind<Shutdown, void>(server, [](ClientSession&, RemoteId id) { Object(id).shutdown(); });
  Bind<Send, void>(server, [](ClientSession&, RemoteId id, std::string bytes) {
    Object(id).send(std::move(bytes));
  });
  BindAsync<Receive, std::string>(server, ReceiveCommand);
  Bind<GetConnectionState, ConnectionState>(server, [](ClientSession&, RemoteId id) {
    return static_cast<ConnectionState>(Object(id).getConnectionState());
  });
}

}  // namespace Socket
}  // namespace TCP
}  // namespace Communication
}  // namespace Calverin
