/*
 * Binds the daemon-level commands: device listing, identification, users, timestamps and the
 * common start of several devices. Most commands only read daemon state. GetDevices creates device
 * objects for the calling session. StartMobileDevices schedules those objects to start together.
 */
#include "communication_impl/ghdaemonfunctions.h"
#include "communication_impl/mobiledevicefunctions.h"

#include <Calverin/BuildInfo.h>
#include <Calverin/Communication/Binding.h>
#include <Calverin/GHDaemon.h>
#include <Calverin/Logging/LogHelper.h>
#include <Calverin/RPC/RemoteId.h>
#include <Calverin/RPCMobileDevice.h>

#include <algorithm>
#include <map>
#include <string>
#include <vector>

namespace Calverin {
namespace Communication {
namespace GHDaemon {

namespace {

using Daemon = ::Calverin::GHDaemon;
using Binding::Bind;
using Binding::Lookup;
using RPC::ClientSession;
using RPC::RemoteId;

constexpr long kStartDelay = 4000000000;  // ns between the command and the common start

}  // namespace

// If resolving any identifier throws, no device has been scheduled, so a bad id never leaves a
// partial start.
long scheduleCommonStart(Daemon& daemon, ClientSession& session, const std::vector<RemoteId>& ids) {
  // Every identifier is resolved, as an object of this session, before anything is scheduled.
  std::vector<RPCMobileDevice*> devices;
  long longestInterval = 0;
  for (const auto& id : ids) {
    auto& device = MobileDevice::OwnDeviceObject(daemon, session, id);
    devices.push_back(&device);
    longestInterval = std::max<long>(longestInterval, device.getHeartbeatInterval());
  }
  const long now = systemClockNow();
  // The start leaves room for the slowest heartbeat plus the fixed delay. For example, now
  // 10000000000 and a longest interval of 2000000000 give a start of 16000000000.
  const long start = now + longestInterval + kStartDelay;
  FV_LOG(INFO) << "Will start devices at " << start << " (current time = " << now << ")";
  for (auto* device : devices) device->scheduleStart(start);
  return start;
}

// Duplicates are kept: a device with two objects of the same user lists that name twice.
std::map<std::string, std::vector<std::string>> collectUsers(const Daemon& daemon) {
  std::map<std::string, std::vector<std::string>> users;
  for (const auto& object : daemon.getDeviceObjectsOf(nullptr)) {
    users[object->getDeviceId()].push_back(object->getUserName());
  }
  return users;
}

void RegisterCommands(Daemon& daemon) {
  Bind<GetDeviceListSize, long, true>(daemon, [&daemon](ClientSession&) -> long { return daemon.getDeviceListSize(); });
  // Each call creates a fresh object for this session and user for every registered identifier;
  // objects from earlier calls are not reused.
  Bind<GetDevices, std::vector<RemoteId>, false>(daemon, [&daemon](ClientSession& session, std::string user) {
    std::vector<RemoteId> ids;
    for (const auto& uuid : daemon.getDeviceIdentifiers()) {
      ids.push_back(daemon.createDeviceObject(&session, uuid, user)->getRemoteId());
    }
    return ids;
  });
  Bind<GetRegisteredDeviceIdentifiers, std::vector<std::string>, true>(
      daemon, [&daemon](ClientSession&) { return daemon.getDeviceIdentifiers(); });
  Bind<GetVersion, std::string, true>(daemon, [](ClientSession&) { return versionString(); });
  Bind<GetMachineId, std::string, true>(daemon, [&daemon](ClientSession&) { return daemon.getMachineId(); });
  Bind<GetServiceID, std::string, true>(daemon, [&daemon](ClientSession&) { return daemon.getServiceId(); });
  Bind<StartMobileDevices, long, false>(
      daemon, [&daemon](ClientSession& session, std::vector<RemoteId> ids) {
        return scheduleCommonStart(daemon, session, ids);
      });
  // Type and series are fixed strings and do not depend on the daemon's state.
  Bind<GetType, std::string, true>(daemon, [](ClientSession&) { return std::string("Gatherhub"); });
  Bind<GetSeries, std::string, true>(daemon, [](ClientSession&) { return std::string("1000"); });
  Bind<GetCurrentTimestamp, long, true>(daemon, [](ClientSession&) -> long { return realTimeNow(); });
  Bind<GetUsers, std::map<std::string, std::vector<std::string>>, true>(
      daemon, [&daemon](ClientSession&) { return collectUsers(daemon); });
  Bind<GetManagementIPAddresses, std::vector<std::string>, true>(
      daemon, [&daemon](ClientSession&) { return daemon.getManagementIPAddresses(); });
}

}  // namespace GHDaemon
}  // namespace Communication
}  // namespace Calverin
