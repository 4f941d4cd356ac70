/*
 * Registers the PPP commands: a PPP controller is created over a PPPoE client, then its login
 * credentials, IPv4 address and the IPv4CP and IPv6CP control protocols are set, read, opened or
 * closed, each command finding the controller by RemoteId.
 */
#include <Calverin/commands/PPPCommands.h>

#include "commands/Bind.h"

#include <Calverin/Controllers/PPPController.h>
#include <Calverin/Controllers/PPPoEClientController.h>
#include <Calverin/RPC/ClientSession.h>

#include <string>

namespace Calverin {
namespace Communication {
namespace PPP {

namespace {

using Binding::Bind;
using Binding::Lookup;
using RPC::ClientSession;
using RPC::RemoteId;
using Controller = PPPController;

// Turns a no-argument controller member into a command handler, so one template serves the open,
// close and peer-provided address commands.
template <void (Controller::*Action)()>
void Act(ClientSession&, RemoteId id) {
  (Lookup<Controller>(id).*Action)();
}

// The same for const getters that return text; the string goes back to the client as the reply.
template <std::string (Controller::*Get)() const>
std::string Text(ClientSession&, RemoteId id) {
  return (Lookup<Controller>(id).*Get)();
}

}  // namespace

void RegisterCommands(FlowvaneServer& server) {
  Bind<CreateOnTopOfPPPoE, RemoteId>(server, [](ClientSession&, RemoteId id) {
    return Controller::Create(Lookup<PPPoEClientController>(id)).getRemoteId();
  });
  // User and password arrive as two separate strings and are set together as the PAP login.
  Bind<PAP::SetConfig, void>(server, [](ClientSession&, RemoteId id, std::string user, std::string password) {
    Lookup<Controller>(id).setPAPLogin(user, password);
  });
  Bind<CHAP::SetSecret, void>(server, [](ClientSession&, RemoteId id, std::string secret) {
    Lookup<Controller>(id).setCHAPSecret(secret);
  });
  Bind<IPv4CP::SetLocalIPAddress, void>(server, [](ClientSession&, RemoteId id, std::string address) {
    Lookup<Controller>(id).setLocalIPv4Address(address);
  });
  Bind<IPv4CP::SetLocalIPAddressPeerProvided, void>(server, Act<&Controller::setLocalIPv4AddressPeerProvided>);
  Bind<IPv4CP::GetLocalIPAddress, std::string>(server, Text<&Controller::getLocalIPv4Address>);
  Bind<IPv4CP::GetRemoteIPAddress, std::string>(server, Text<&Controller::getRemoteIPv4Address>);
  Bind<IPv4CP::Open, void>(server, Act<&Controller::openIPv4CP>);
  Bind<IPv4CP::Close, void>(server, Act<&Controller::closeIPv4CP>);
  Bind<IPv6CP::GetLocalInterfaceId, std::string>(server, Text<&Controller::getLocalIPv6InterfaceId>);
  Bind<IPv6CP::GetRemoteInterfaceId, std::string>(server, Text<&Controller::getRemoteIPv6InterfaceId>);
  Bind<IPv6CP::Open, void>(server, Act<&Controller::openIPv6CP>);
  Bind<IPv6CP::Close, void>(server, Act<&Controller::closeIPv6CP>);
}

}  // namespace PPP
}  // namespace Communication
}  // namespace Calverin
