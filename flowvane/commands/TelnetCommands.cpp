/*
 * Binds the Telnet client commands on a TelnetClientController found by id and created under a
 * port. Unlike the TCP socket family, Open and Receive are plain synchronous bindings: the reply
 * is sent once the controller call returns. PositivePort checks ports before the controller sees
 * them. The connection state is cast to TCP::ConnectionState, the type the TCP families use.
 */
#include <Calverin/commands/TelnetCommands.h>

#include "commands/Bind.h"

#include <Calverin/Communication/RangedValue.h>
#include <Calverin/Communication/TCPResults.h>
#include <Calverin/Controllers/FlowvanePortController.h>
#include <Calverin/RPC/ClientSession.h>
#include <Calverin/Controllers/TelnetClientController.h>

#include <limits>
#include <string>

namespace Calverin {
namespace Communication {
namespace Telnet {
namespace Client {

namespace {

using Binding::Bind;
using Binding::Lookup;
using RPC::ClientSession;
using RPC::RemoteId;
// Ports of 0 or less are refused before the lookup; the controller refuses those above 65535.
using PositivePort = RangedValue<int, 1, std::numeric_limits<int>::max()>;

TelnetClientController& Object(const RemoteId& id) { return Lookup<TelnetClientController>(id); }

}  // namespace

void RegisterCommands(FlowvaneServer& server) {
  Bind<Create, RemoteId>(server, [](ClientSession&, RemoteId port) {
    return TelnetClientController::Create(Lookup<FlowvanePortController>(port)).getRemoteId();
  });
  Bind<Destroy, void>(server, [](ClientSession&, RemoteId id) { Object(id).destroy(); });
  Bind<GetRemoteAddress, std::string>(server,
                                      [](ClientSession&, RemoteId id) { return Object(id).getRemoteAddress(); });
  Bind<SetRemoteAddress, void>(server, [](ClientSession&, RemoteId id, std::string address) {
    Object(id).setRemoteAddress(address);
  });
  // Port numbers are read back as int, the wire type, whatever type the controller stores.
  Bind<GetLocalPort, int>(server, [](ClientSession&, RemoteId id) { return int(Object(id).getLocalPort()); });
  Bind<GetRemotePort, int>(server, [](ClientSession&, RemoteId id) { return int(Object(id).getRemotePort()); });
  // Local and remote ports get the same lower-bound check, so 0 and negative values never reach
  // the controller.
  Bind<SetLocalPort, void>(server, [](ClientSession&, RemoteId id, PositivePort port) {
    Object(id).setLocalPort(port.get());
  });
  Bind<SetRemotePort, void>(server, [](ClientSession&, RemoteId id, PositivePort port) {
    Object(id).setRemotePort(port.get());
  });
  Bind<Open, void>(server, [](ClientSession&, RemoteId id) { Object(id).open(); });
  Bind<Close, void>(server, [](ClientSession&, RemoteId id) { Object(id).close(); });
  // The text is taken by value and passed on to send without a move, unlike the socket family's
  // Send.
  Bind<Send, void>(server, [](ClientSession&, RemoteId id, std::string text) { Object(id).send(text); });
  Bind<Receive, std::string>(server, [](ClientSession&, RemoteId id) { return Object(id).receive(); });
  Bind<GetByteCounters, ByteCounters>(server, [](ClientSession&, RemoteId id) { return Object(id).getByteCounters(); });
  Bind<GetConnectionState, TCP::ConnectionState>(server, [](ClientSession&, RemoteId id) {
    return static_cast<TCP::ConnectionState>(Object(id).getConnectionState());
  });
}

}  // namespace Client
}  // namespace Telnet
}  // namespace Communication
}  // namespace Calverin
