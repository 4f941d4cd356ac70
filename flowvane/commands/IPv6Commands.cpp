/*
 * Registers the commands that add an IPv6Controller to a port and manage its addresses. These
 * cover manual addresses with prefix lengths; lists of manual, stateless and DHCP addresses; the
 * link-local address, gateway and routers; and MAC resolution by neighbor discovery or resolve.
 * Addresses arrive as text and are parsed with IPv6Address::FromString, except the gateway, which
 * the controller parses. Stateless autoconfiguration is the one asynchronous command: its reply
 * function is handed to the controller to complete.
 */
#include <Calverin/commands/IPv6Commands.h>

#include "commands/Bind.h"

#include <Calverin/Controllers/FlowvanePortController.h>
#include <Calverin/IPv6Address.h>
#include <Calverin/Controllers/IPv6Controller.h>
#include <Calverin/MACAddress.h>
#include <Calverin/RPC/ClientSession.h>

#include <functional>
#include <future>
#include <string>
#include <vector>

namespace Calverin {
namespace Communication {
namespace IPv6 {

namespace {

using Binding::Bind;
using Binding::BindAsync;
using Binding::Lookup;
using RPC::ClientSession;
using RPC::RemoteId;
using Strings = std::vector<std::string>;

// Looked up before the text is parsed: an unknown id wins over a bad address.
template <typename R, R (IPv6Controller::*Operation)(const IPv6Address&)>
R WithAddress(ClientSession&, RemoteId id, std::string text) {
  IPv6Controller& controller = Lookup<IPv6Controller>(id);
  return (controller.*Operation)(IPv6Address::FromString(text));
}

// Replies with the getter's value as is; the address lists are already vectors of strings.
template <typename R, R (IPv6Controller::*Get)() const>
R Getter(ClientSession&, RemoteId id) {
  return (Lookup<IPv6Controller>(id).*Get)();
}

// Shared by NeighborDiscovery and Resolve, which differ only in the member passed. Like
// WithAddress, it looks up the controller before parsing, then replies with the MAC's toString
// text.
std::string MACOf(MACAddress (IPv6Controller::*resolve)(const IPv6Address&), RemoteId id, const std::string& text) {
  IPv6Controller& controller = Lookup<IPv6Controller>(id);
  return (controller.*resolve)(IPv6Address::FromString(text)).toString();
}

}  // namespace

void RegisterCommands(FlowvaneServer& server) {
  Bind<AddIPv6Protocol, RemoteId>(server, [](ClientSession&, RemoteId id) {
    return IPv6Controller::Create(Lookup<FlowvanePortController>(id)).getRemoteId();
  });
  // The prefix length is passed on without a range check at this layer.
  Bind<AddManualIP, void>(server, [](ClientSession&, RemoteId id, std::string text, int prefixLength) {
    IPv6Controller& controller = Lookup<IPv6Controller>(id);
    controller.addManualIP(IPv6Address::FromString(text), prefixLength);
  });
  Bind<RemoveManualIP, void>(server, WithAddress<void, &IPv6Controller::removeManualIP>);
  Bind<GetManualIPs, Strings>(server, Getter<Strings, &IPv6Controller::getManualIPs>);
  Bind<GetStatelessIPs, Strings>(server, Getter<Strings, &IPv6Controller::getStatelessIPs>);
  Bind<GetDHCPIPs, Strings>(server, Getter<Strings, &IPv6Controller::getDHCPIPs>);
  Bind<ClearManualIPs, void>(server, [](ClientSession&, RemoteId id) { Lookup<IPv6Controller>(id).clearManualIPs(); });
  Bind<GetLinkLocalIP, std::string>(server, Getter<std::string, &IPv6Controller::getLinkLocalIP>);
  Bind<NeighborDiscovery, std::string>(server, [](ClientSession&, RemoteId id, std::string text) {
    return MACOf(&IPv6Controller::performNeighborDiscovery, id, text);
  });
  Bind<Resolve, std::string>(
      server, [](ClientSession&, RemoteId id, std::string text) { return MACOf(&IPv6Controller::resolve, id, text); });
  // The handler replies nothing itself; the controller receives the reply function and is the one
  // to call it with a future<void>.
  BindAsync<StatelessAutoconfiguration, void>(
      server, [](ClientSession&, const std::function<void(std::future<void>)>& reply, RemoteId id) {
        Lookup<IPv6Controller>(id).enableStatelessAutoConfiguration(reply);
      });
  // Reads getManualGateway, the counterpart of the setManualGateway call below.
  Bind<GetGateway, std::string>(server, Getter<std::string, &IPv6Controller::getManualGateway>);
  // The controller parses the text itself.
  Bind<SetGateway, void>(server, [](ClientSession&, RemoteId id, std::string text) {
    Lookup<IPv6Controller>(id).setManualGateway(text);
  });
  Bind<GetRouters, Strings>(server, Getter<Strings, &IPv6Controller::getRouters>);
}

}  // namespace IPv6
}  // namespace Communication
}  // namespace Calverin
