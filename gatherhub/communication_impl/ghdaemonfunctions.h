#pragma once

// The daemon-level commands: what the daemon and its host are, the known devices and the
// clients that use them, and the common start of several devices.

#include <Calverin/RPC/ClientSession.h>
#include <Calverin/RPC/RemoteId.h>

#include <map>
#include <string>
#include <vector>

namespace Calverin {

class GHDaemon;

namespace Communication {
namespace GHDaemon {

// Command tags; each names its command ("GHDaemon.GetDeviceListSize", ...).
struct GetDeviceListSize {};
struct GetDevices {};
struct GetRegisteredDeviceIdentifiers {};
struct GetVersion {};
struct GetMachineId {};
struct GetServiceID {};
struct StartMobileDevices {};
struct GetType {};
struct GetSeries {};
struct GetCurrentTimestamp {};
struct GetUsers {};
struct GetManagementIPAddresses {};

void RegisterCommands(::Calverin::GHDaemon& daemon);

// "GHDaemon.StartMobileDevices": resolves every identifier to a device object of the calling
// session first (NotAllowed for another session's), then schedules each, in list order, for now + the longest heartbeat interval + 4 s; returns
// that time. The first refusal ends the command; earlier devices stay scheduled.
long scheduleCommonStart(::Calverin::GHDaemon& daemon, RPC::ClientSession& session,
                         const std::vector<RPC::RemoteId>& ids);

// "GHDaemon.GetUsers": per device uuid, the user names of every client's device objects.
std::map<std::string, std::vector<std::string>> collectUsers(const ::Calverin::GHDaemon& daemon);

}  // namespace GHDaemon
}  // namespace Communication
}  // namespace Calverin
