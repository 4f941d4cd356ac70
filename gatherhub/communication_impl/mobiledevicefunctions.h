#pragma once

// The device commands: a client's device objects, what the devices reported about
// themselves, their heartbeat settings, their lock and their state.

#include <Calverin/Communication/CapabilityList.h>
#include <Calverin/DeviceAvailability.h>
#include <Calverin/DeviceCapabilities.h>
#include <Calverin/OSSupport.h>
#include <Calverin/RPC/ClientSession.h>
#include <Calverin/RPC/RemoteId.h>

#include "json_server/DeviceVocabulary.h"

#include <cstdint>

namespace Calverin {

class GHDaemon;
class RPCMobileDevice;

namespace Communication {
namespace MobileDevice {

// Command tags; each names its command ("MobileDevice.Create", ...).
struct Create {};
struct Destroy {};
struct DeviceBatteryLevelGet {};
struct DeviceOsTypeGet {};
struct DeviceGivenNameGet {};
struct DeviceOsVersionGet {};
struct DeviceTypeGet {};
struct DeviceIPv4Get {};
struct NetworkInfoGet {};
struct NetworkInfoExtendGet {};
struct CapabilitiesGet {};
struct DeviceIdGet {};
struct AppVersionGet {};
struct GetHeartbeatCount {};
struct GetHeartbeatInterval {};
struct SetHeartbeatInterval {};
struct GetHeartbeatMaxFailCount {};
struct SetHeartbeatMaxFailCount {};
struct GetHeartbeatLastTimestamp {};
struct GetAbortDetectionInterval {};
struct SetAbortDetectionInterval {};
struct Prepare {};
struct Start {};
struct GetResult {};
struct ClearResult {};
struct LogGet {};
struct LogClear {};
struct LogLevelGet {};
struct LogLevelSet {};
struct Lock {};
struct TryLock {};
struct LockGet {};
struct LockOwnerGet {};
struct LockIsOwner {};
struct StateGet {};
struct ScenarioDurationGet {};
struct ScenarioDurationSet {};
struct NetworkInfoMonitorCreate {};
struct NetworkInfoMonitorDestroy {};
struct NetworkInfoMonitorIntervalDurationGet {};
struct NetworkInfoMonitorIntervalDurationSet {};
struct NetworkInfoMonitorHistoryGet {};

// The device's operating system as clients see it.
enum class OsType : std::int32_t { IOS = 100, Android = 200, MacOS = 300, Linux = 400, Windows = 500, Unknown = 900 };

// The device's availability as clients see it; note Running 400 before Starting 500.
enum class DeviceState : std::int32_t {
  Unavailable = 100,
  Available = 200,
  Reserved = 300,
  Running = 400,
  Starting = 500,
};

// The device's log level as clients see it.
enum class LogLevel : std::int32_t { Debug = 100, Info = 200, Warning = 300, Error = 400, Critical = 500 };

OsType ConvertOsType(::Calverin::OsType type);
// Both directions; TechnicalError "Unknown log level!" for a value outside the five.
::Calverin::LogLevel ConvertLogLevel(LogLevel level);
LogLevel ConvertLogLevel(::Calverin::LogLevel level);
// TechnicalError "Unknown device state: Unknown (<n>)" outside the five states.
DeviceState ConvertDeviceState(DeviceAvailability availability);
// The seven boolean capabilities of a device, in their fixed order.
CapabilityList ConvertCapabilities(const DeviceCapabilities& capabilities);

// The device object under `id`, when the calling session made it: destroying, locking and
// running tests act for the object's holder. Communication::NotAllowed otherwise.
RPCMobileDevice& OwnDeviceObject(::Calverin::GHDaemon& daemon, RPC::ClientSession& session, const RPC::RemoteId& id);

void RegisterCommands(::Calverin::GHDaemon& daemon);

}  // namespace MobileDevice
}  // namespace Communication
}  // namespace Calverin
