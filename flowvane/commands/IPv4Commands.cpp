/*
 * Registers the commands that add an IPv4Controller to a port and work with it. These commands set
 * and read its address, gateway and netmask as text, resolve an IP to a MAC address
 * asynchronously, and send gratuitous ARP requests and replies. Addresses cross the wire as
 * strings: they are parsed with IPv4Address::FromString on the way in and turned back into text
 * with toString on the way out.
 */
#include <Calverin/commands/IPv4Commands.h>

#include "commands/Bind.h"

#include <Calverin/Controllers/FlowvanePortController.h>
#include <Calverin/IPv4Address.h>
#include <Calverin/Controllers/IPv4Controller.h>
#include <Calverin/MACAddress.h>
#include <Calverin/Stack/Future.h>

#include <functional>
#include <future>
#include <string>

namespace Calverin {
namespace Communication {
namespace IPv4 {

namespace {

using Binding::Bind;
using Binding::BindAsync;
using Binding::Lookup;
using RPC::ClientSession;
using RPC::RemoteId;
using Reply = std::function<void(std::future<std::string>)>;

// Looked up before the text is parsed: an unknown id wins over a bad address.
template <void (IPv4Controller::*Set)(const IPv4Address&)>
void Setter(ClientSession&, RemoteId id, std::string text) {
  IPv4Controller& controller = Lookup<IPv4Controller>(id);
  (controller.*Set)(IPv4Address::FromString(text));
}

// Reads the address and replies with its toString text.
template <IPv4Address (IPv4Controller::*Get)() const>
std::string Getter(ClientSession&, RemoteId id) {
  return (Lookup<IPv4Controller>(id).*Get)().toString();
}

// Runs on the port's stack thread when the resolution ends; replies exactly once.
void ResolveIPCommand(ClientSession&, const Reply& reply, RemoteId id, std::string text, int useCache) {
  IPv4Controller& controller = Lookup<IPv4Controller>(id);
  const IPv4Address address = IPv4Address::FromString(text);
  // Any nonzero useCache enables the cache, so 1 and -1 both do. The lambda copies reply into
  // itself because the callback runs after this function has returned.
  controller.resolve(address, useCache != 0, [reply](std::future<MACAddress> result) {
    std::future<std::string> mac;
    // result.get() rethrows a failed resolution, and the catch turns it into a failed string
    // future, so the reply reports the failure instead of the exception escaping the callback.
    try {
      mac = Stack::MakeReadyFuture(result.get().toString());
    } catch (...) {
      mac = Stack::MakeExceptionalFuture<std::string>(std::current_exception());
    }
    reply(std::move(mac));
  });
}

}  // namespace

void RegisterCommands(FlowvaneServer& server) {
  Bind<AddIPv4Protocol, RemoteId>(server, [](ClientSession&, RemoteId id) {
    return IPv4Controller::Create(Lookup<FlowvanePortController>(id)).getRemoteId();
  });
  Bind<SetIP, void>(server, Setter<&IPv4Controller::setIP>);
  Bind<SetGateway, void>(server, Setter<&IPv4Controller::setGateway>);
  Bind<SetNetmask, void>(server, Setter<&IPv4Controller::setNetmask>);
  Bind<GetIP, std::string>(server, Getter<&IPv4Controller::getIP>);
  Bind<GetGateway, std::string>(server, Getter<&IPv4Controller::getGateway>);
  Bind<GetNetmask, std::string>(server, Getter<&IPv4Controller::getNetmask>);
  // BindAsync hands ResolveIPCommand a reply function, which it calls later instead of returning a
  // value.
  BindAsync<ResolveIP, std::string>(server, ResolveIPCommand);
  Bind<SendGratuitousARPRequest, void>(
      server, [](ClientSession&, RemoteId id) { Lookup<IPv4Controller>(id).sendGratuitousARPRequest(); });
  Bind<SendGratuitousARPReply, void>(
      server, [](ClientSession&, RemoteId id) { Lookup<IPv4Controller>(id).sendGratuitousARPReply(); });
}

}  // namespace IPv4
}  // namespace Communication
}  // namespace Calverin
