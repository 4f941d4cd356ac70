#include <Calverin/commands/DHCPv6Commands.h>

#include "commands/Bind.h"

#include <Calverin/Communication/RangedValue.h>
#include <Calverin/Communication/RetransmissionPolicy.h>
#include <Calverin/DHCPv6SessionController.h>
#include <Calverin/DHCPv6SessionInfoController.h>
#include <Calverin/FlowvanePortController.h>
#include <Calverin/RPC/ClientSession.h>

#include <chrono>
#include <functional>
#include <future>
#include <map>
#include <string>
#include <tuple>

namespace Calverin {
namespace Communication {
namespace DHCPv6 {

namespace {

using Binding::Bind;
using Binding::BindAsync;
using Binding::Lookup;
using RPC::ClientSession;
using RPC::RemoteId;
using Session = DHCPv6SessionController;

template <std::chrono::nanoseconds (Session::*Get)() const>
long DurationGetter(ClientSession&, RemoteId id) {
  return static_cast<long>((Lookup<Session>(id).*Get)().count());
}

// The range is checked while unpacking, before the lookup.
template <void (Session::*Set)(std::chrono::nanoseconds)>
void DurationSetter(ClientSession&, RemoteId id, PositiveDuration value) {
  (Lookup<Session>(id).*Set)(std::chrono::nanoseconds(value.get()));
}

template <int (Session::*Get)() const>
int RetriesGetter(ClientSession&, RemoteId id) {
  return (Lookup<Session>(id).*Get)();
}

template <void (Session::*Set)(int)>
void RetriesSetter(ClientSession&, RemoteId id, RetryCount retries) {
  (Lookup<Session>(id).*Set)(retries.get());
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
  Bind<Release, void>(server, [](ClientSession&, RemoteId id) { Lookup<Session>(id).release(); });
// Each message's four getters, then its four setters.
#define CALVERIN_DHCPV6_TIMER_COMMANDS(MESSAGE)                                                               \
  Bind<Get##MESSAGE##InitialTimeout, long>(server, DurationGetter<&Session::get##MESSAGE##InitialTimeout>); \
  Bind<Get##MESSAGE##MaxTimeout, long>(server, DurationGetter<&Session::get##MESSAGE##MaxTimeout>);         \
  Bind<Get##MESSAGE##MaxRetries, int>(server, RetriesGetter<&Session::get##MESSAGE##MaxRetries>);           \
  Bind<Get##MESSAGE##MaxDuration, long>(server, DurationGetter<&Session::get##MESSAGE##MaxDuration>);       \
  Bind<Set##MESSAGE##InitialTimeout, void>(server, DurationSetter<&Session::set##MESSAGE##InitialTimeout>); \
  Bind<Set##MESSAGE##MaxTimeout, void>(server, DurationSetter<&Session::set##MESSAGE##MaxTimeout>);         \
  Bind<Set##MESSAGE##MaxRetries, void>(server, RetriesSetter<&Session::set##MESSAGE##MaxRetries>);          \
  Bind<Set##MESSAGE##MaxDuration, void>(server, DurationSetter<&Session::set##MESSAGE##MaxDuration>);
  CALVERIN_DHCPV6_TIMER_COMMANDS(Solicit)
  CALVERIN_DHCPV6_TIMER_COMMANDS(Request)
  CALVERIN_DHCPV6_TIMER_COMMANDS(Confirm)
  CALVERIN_DHCPV6_TIMER_COMMANDS(Renew)
  CALVERIN_DHCPV6_TIMER_COMMANDS(Inform)
#undef CALVERIN_DHCPV6_TIMER_COMMANDS
  Bind<GetReleaseEnabled, bool>(server,
                                [](ClientSession&, RemoteId id) { return Lookup<Session>(id).getReleaseEnabled(); });
  Bind<SetReleaseEnabled, void>(server, [](ClientSession&, RemoteId id, bool enabled) {
    Lookup<Session>(id).setReleaseEnabled(enabled);
  });
  Bind<GetRetransmissionPolicy, RetransmissionPolicy>(server, [](ClientSession&, RemoteId id) {
    return FromClientPolicy<RetransmissionPolicy>(static_cast<int>(Lookup<Session>(id).getRetransmissionPolicy()));
  });
  Bind<SetRetransmissionPolicy, void>(server, [](ClientSession&, RemoteId id, RetransmissionPolicy policy) {
    const int client = ToClientPolicy(policy);  // before the lookup
    Lookup<Session>(id).setRetransmissionPolicy(static_cast<Stack::DHCPv6RetransmissionPolicy>(client));
  });
}

namespace SessionInfo {

void RegisterCommands(FlowvaneServer& server) {
  using Info = DHCPv6SessionInfoController;
  using Stats = std::tuple<long, std::map<std::string, long>>;
  Bind<CreateSessionInfo, RemoteId>(
      server, [](ClientSession&, RemoteId id) { return Info::Create(Lookup<Session>(id)).getRemoteId(); });
  Bind<GetCurrentStats, Stats>(server,
                               [](ClientSession&, RemoteId id) { return Lookup<Info>(id).getCurrentStats(); });
}

}  // namespace SessionInfo
}  // namespace DHCPv6
}  // namespace Communication
}  // namespace Calverin
