#include <Calverin/commands/DHCPv4Commands.h>

#include "commands/Bind.h"

#include <Calverin/Communication/RangedValue.h>
#include <Calverin/Communication/RetransmissionPolicy.h>
#include <Calverin/DHCPv4SessionController.h>
#include <Calverin/DHCPv4SessionInfoController.h>
#include <Calverin/FlowvanePortController.h>
#include <Calverin/IPv4Address.h>
#include <Calverin/RPC/ClientSession.h>

#include <chrono>
#include <functional>
#include <future>
#include <map>
#include <string>
#include <tuple>

namespace Calverin {
namespace Communication {
namespace DHCPv4 {

namespace {

using Binding::Bind;
using Binding::BindAsync;
using Binding::Lookup;
using RPC::ClientSession;
using RPC::RemoteId;
using Session = DHCPv4SessionController;

template <typename R, R (Session::*Get)() const>
R Getter(ClientSession&, RemoteId id) {
  return (Lookup<Session>(id).*Get)();
}

template <void (Session::*Set)(bool)>
void FlagSetter(ClientSession&, RemoteId id, bool enabled) {
  (Lookup<Session>(id).*Set)(enabled);
}

template <std::chrono::nanoseconds (Session::*Get)() const>
long TimeoutGetter(ClientSession&, RemoteId id) {
  return static_cast<long>((Lookup<Session>(id).*Get)().count());
}

// The range is checked while unpacking, before the lookup.
template <void (Session::*Set)(std::chrono::nanoseconds)>
void TimeoutSetter(ClientSession&, RemoteId id, PositiveDuration timeout) {
  (Lookup<Session>(id).*Set)(std::chrono::nanoseconds(timeout.get()));
}

template <void (Session::*Set)(int)>
void RetriesSetter(ClientSession&, RemoteId id, RetryCount retries) {
  (Lookup<Session>(id).*Set)(retries.get());
}

template <typename R, R (DHCPv4SessionInfoController::*Get)() const>
R InfoGetter(ClientSession&, RemoteId id) {
  return (Lookup<DHCPv4SessionInfoController>(id).*Get)();
}

template <IPv4Address (DHCPv4SessionInfoController::*Get)() const>
std::string AddressGetter(ClientSession&, RemoteId id) {
  return (Lookup<DHCPv4SessionInfoController>(id).*Get)().toString();
}

}  // namespace

void RegisterCommands(FlowvaneServer& server) {
  Bind<Create, RemoteId>(server, [](ClientSession&, RemoteId id) {
    return Session::Create(Lookup<FlowvanePortController>(id)).getRemoteId();
  });
  BindAsync<Perform, void>(server,
                           [](ClientSession&, const std::function<void(std::future<void>)>& reply, RemoteId id) {
                             Lookup<Session>(id).perform(reply);
                           });
  Bind<GetInitialDiscoverTimeout, long>(server, TimeoutGetter<&Session::getInitialDiscoverTimeout>);
  Bind<GetMaximumDiscoverRetries, int>(server, Getter<int, &Session::getMaximumDiscoverRetries>);
  Bind<GetInitialRequestTimeout, long>(server, TimeoutGetter<&Session::getInitialRequestTimeout>);
  Bind<GetMaximumRequestRetries, int>(server, Getter<int, &Session::getMaximumRequestRetries>);
  Bind<SetInitialDiscoverTimeout, void>(server, TimeoutSetter<&Session::setInitialDiscoverTimeout>);
  Bind<SetMaximumDiscoverRetries, void>(server, RetriesSetter<&Session::setMaximumDiscoverRetries>);
  Bind<SetInitialRequestTimeout, void>(server, TimeoutSetter<&Session::setInitialRequestTimeout>);
  Bind<SetMaximumRequestRetries, void>(server, RetriesSetter<&Session::setMaximumRequestRetries>);
  Bind<GetReleaseEnabled, bool>(server, Getter<bool, &Session::getReleaseEnabled>);
  Bind<SetReleaseEnabled, void>(server, FlagSetter<&Session::setReleaseEnabled>);
  Bind<GetBroadcastFlag, bool>(server, Getter<bool, &Session::getBroadcastEnabled>);
  Bind<SetBroadcastFlag, void>(server, FlagSetter<&Session::setBroadcastEnabled>);
  Bind<GetRetransmissionPolicy, RetransmissionPolicy>(server, [](ClientSession&, RemoteId id) {
    return FromClientPolicy<RetransmissionPolicy>(static_cast<int>(Lookup<Session>(id).getRetransmissionPolicy()));
  });
  Bind<SetRetransmissionPolicy, void>(server, [](ClientSession&, RemoteId id, RetransmissionPolicy policy) {
    const int client = ToClientPolicy(policy);  // before the lookup
    Lookup<Session>(id).setRetransmissionPolicy(static_cast<Stack::DHCPRetransmissionPolicy>(client));
  });
  Bind<Release, void>(server, [](ClientSession&, RemoteId id) { Lookup<Session>(id).release(); });
}

namespace SessionInfo {

void RegisterCommands(FlowvaneServer& server) {
  using Info = DHCPv4SessionInfoController;
  using Stats = std::tuple<long, std::map<std::string, long>>;
  Bind<CreateSessionInfo, RemoteId>(
      server, [](ClientSession&, RemoteId id) { return Info::Create(Lookup<Session>(id)).getRemoteId(); });
  Bind<GetCurrentStats, Stats>(server, InfoGetter<Stats, &Info::getCurrentStats>);
  Bind<GetDHCPOptions, std::map<long, std::string>>(server,
                                                     InfoGetter<std::map<long, std::string>, &Info::getDHCPOptions>);
  Bind<GetGiAddr, std::string>(server, AddressGetter<&Info::getGiAddr>);
  Bind<GetSiAddr, std::string>(server, AddressGetter<&Info::getSiAddr>);
  Bind<GetDHCPServerAddr, std::string>(server, AddressGetter<&Info::getDHCPServerAddr>);
  Bind<GetLeaseTime, long>(server, InfoGetter<long, &Info::getLeaseTime>);
  // The 32 bits as a signed number.
  Bind<GetTransactionID, int>(server, [](ClientSession&, RemoteId id) {
    return static_cast<int>(Lookup<Info>(id).getTransactionID());
  });
}

}  // namespace SessionInfo
}  // namespace DHCPv4
}  // namespace Communication
}  // namespace Calverin
