/*
 * Registers the DHCPv4 commands. The session commands come from the shared DHCPBindings,
 * instantiated over the DHCPv4 session controller with the stack's and the wire's retransmission
 * policies. The session-information commands read one DHCPv4SessionInfoController through two
 * local getter templates. Each command looks its object up by RemoteId on every call.
 */
#include <Calverin/commands/DHCPv4Commands.h>

#include "commands/DHCPBindings.h"

#include <Calverin/Controllers/DHCPv4SessionController.h>
#include <Calverin/Controllers/DHCPv4SessionInfoController.h>
#include <Calverin/IPv4Address.h>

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

using Commands = Binding::DHCPBindings<Session, Stack::DHCPRetransmissionPolicy, RetransmissionPolicy>;

// Returns a session-information getter's value unchanged, as the result type R that the command
// declares.
template <typename R, R (DHCPv4SessionInfoController::*Get)() const>
R InfoGetter(ClientSession&, RemoteId id) {
  return (Lookup<DHCPv4SessionInfoController>(id).*Get)();
}

// Addresses reach the client as text, through IPv4Address::toString.
template <IPv4Address (DHCPv4SessionInfoController::*Get)() const>
std::string AddressGetter(ClientSession&, RemoteId id) {
  return (Lookup<DHCPv4SessionInfoController>(id).*Get)().toString();
}

}  // namespace

void RegisterCommands(FlowvaneServer& server) {
  Bind<Create, RemoteId>(server, Commands::create);
  // Perform is bound asynchronously: the session receives the reply function and answers through
  // it, not through a return value.
  BindAsync<Perform, void>(server, Commands::perform);
  // Durations travel as long nanosecond counts. The setters take PositiveDuration and RetryCount,
  // whose ranges are checked while unpacking, before the session is looked up.
  Bind<GetInitialDiscoverTimeout, long>(server, Commands::getDuration<&Session::getInitialDiscoverTimeout>);
  Bind<GetMaximumDiscoverRetries, int>(server, Commands::get<int, &Session::getMaximumDiscoverRetries>);
  Bind<GetInitialRequestTimeout, long>(server, Commands::getDuration<&Session::getInitialRequestTimeout>);
  Bind<GetMaximumRequestRetries, int>(server, Commands::get<int, &Session::getMaximumRequestRetries>);
  Bind<SetInitialDiscoverTimeout, void>(server, Commands::setDuration<&Session::setInitialDiscoverTimeout>);
  Bind<SetMaximumDiscoverRetries, void>(server, Commands::setRetries<&Session::setMaximumDiscoverRetries>);
  Bind<SetInitialRequestTimeout, void>(server, Commands::setDuration<&Session::setInitialRequestTimeout>);
  Bind<SetMaximumRequestRetries, void>(server, Commands::setRetries<&Session::setMaximumRequestRetries>);
  Bind<GetReleaseEnabled, bool>(server, Commands::getReleaseEnabled);
  Bind<SetReleaseEnabled, void>(server, Commands::setReleaseEnabled);
  Bind<GetBroadcastFlag, bool>(server, Commands::get<bool, &Session::getBroadcastEnabled>);
  Bind<SetBroadcastFlag, void>(server, Commands::setFlag<&Session::setBroadcastEnabled>);
  // The policy crosses between the stack's enumeration and the wire type through the client's
  // integer value; on set, the conversion runs before the lookup.
  Bind<GetRetransmissionPolicy, RetransmissionPolicy>(server, Commands::getRetransmissionPolicy);
  Bind<SetRetransmissionPolicy, void>(server, Commands::setRetransmissionPolicy);
  Bind<Release, void>(server, Commands::release);
}

namespace SessionInfo {

// Creating the information object takes a session's id, while every other command here takes the
// id of the information object itself.
void RegisterCommands(FlowvaneServer& server) {
  using Info = DHCPv4SessionInfoController;
  using Stats = std::tuple<long, std::map<std::string, long>>;
  Bind<CreateSessionInfo, RemoteId>(server, Commands::createSessionInfo<Info>);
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
