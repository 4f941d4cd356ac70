/*
 * Registers the DHCPv6 commands over the shared DHCPBindings, instantiated for the DHCPv6 session
 * controller and its retransmission policies. A macro gives each of five messages eight timer
 * commands. The session-information family binds creation and the current statistics.
 */
#include <Calverin/commands/DHCPv6Commands.h>

#include "commands/DHCPBindings.h"

#include <Calverin/Controllers/DHCPv6SessionController.h>
#include <Calverin/Controllers/DHCPv6SessionInfoController.h>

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

using Commands = Binding::DHCPBindings<Session, Stack::DHCPv6RetransmissionPolicy, RetransmissionPolicy>;

}  // namespace

void RegisterCommands(FlowvaneServer& server) {
  Bind<Create, RemoteId>(server, Commands::create);
  // Perform replies through the callback it is handed, not by its return value.
  BindAsync<Perform, void>(server, Commands::perform);
  Bind<Release, void>(server, Commands::release);
// Each message's four getters, then its four setters.
#define CALVERIN_DHCPV6_TIMER_COMMANDS(MESSAGE)                                                                     \
  Bind<Get##MESSAGE##InitialTimeout, long>(server, Commands::getDuration<&Session::get##MESSAGE##InitialTimeout>); \
  Bind<Get##MESSAGE##MaxTimeout, long>(server, Commands::getDuration<&Session::get##MESSAGE##MaxTimeout>);         \
  Bind<Get##MESSAGE##MaxRetries, int>(server, Commands::get<int, &Session::get##MESSAGE##MaxRetries>);             \
  Bind<Get##MESSAGE##MaxDuration, long>(server, Commands::getDuration<&Session::get##MESSAGE##MaxDuration>);       \
  Bind<Set##MESSAGE##InitialTimeout, void>(server, Commands::setDuration<&Session::set##MESSAGE##InitialTimeout>); \
  Bind<Set##MESSAGE##MaxTimeout, void>(server, Commands::setDuration<&Session::set##MESSAGE##MaxTimeout>);         \
  Bind<Set##MESSAGE##MaxRetries, void>(server, Commands::setRetries<&Session::set##MESSAGE##MaxRetries>);          \
  Bind<Set##MESSAGE##MaxDuration, void>(server, Commands::setDuration<&Session::set##MESSAGE##MaxDuration>);
  // Solicit, for example, yields GetSolicitInitialTimeout through SetSolicitMaxDuration, bound to
  // the session's matching getSolicit and setSolicit members. Durations travel as nanosecond
  // longs, and the setters check PositiveDuration or RetryCount before the lookup.
  CALVERIN_DHCPV6_TIMER_COMMANDS(Solicit)
  CALVERIN_DHCPV6_TIMER_COMMANDS(Request)
  CALVERIN_DHCPV6_TIMER_COMMANDS(Confirm)
  CALVERIN_DHCPV6_TIMER_COMMANDS(Renew)
  CALVERIN_DHCPV6_TIMER_COMMANDS(Inform)
#undef CALVERIN_DHCPV6_TIMER_COMMANDS
  Bind<GetReleaseEnabled, bool>(server, Commands::getReleaseEnabled);
  Bind<SetReleaseEnabled, void>(server, Commands::setReleaseEnabled);
  // The policy value passes through the client's integer form in both directions, and on set it is
  // converted before the session is looked up.
  Bind<GetRetransmissionPolicy, RetransmissionPolicy>(server, Commands::getRetransmissionPolicy);
  Bind<SetRetransmissionPolicy, void>(server, Commands::setRetransmissionPolicy);
}

namespace SessionInfo {

void RegisterCommands(FlowvaneServer& server) {
  using Info = DHCPv6SessionInfoController;
  using Stats = std::tuple<long, std::map<std::string, long>>;
  // Takes the id of a DHCPv6 session and returns the id of the new information object.
  Bind<CreateSessionInfo, RemoteId>(server, Commands::createSessionInfo<Info>);
  // Reads the statistics straight from the information object found by id.
  Bind<GetCurrentStats, Stats>(server,
                               [](ClientSession&, RemoteId id) { return Lookup<Info>(id).getCurrentStats(); });
}

}  // namespace SessionInfo
}  // namespace DHCPv6
}  // namespace Communication
}  // namespace Calverin
