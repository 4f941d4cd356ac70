#pragma once

// The device commands: a client's device objects, what the devices reported about
// themselves, their heartbeat settings, their lock and their state.

#include <Calverin/Communication/CapabilityList.h>
#include <Calverin/DeviceAvailability.h>
#include <Calverin/DeviceCapabilities.h>
#include <Calverin/OSSupport.h>

#include <cstdint>

namespace Calverin {

class GHDaemon;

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
struct Lock {};
struct TryLock {};
struct LockGet {};
struct LockOwnerGet {};
struct LockIsOwner {};
struct StateGet {};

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

OsType ConvertOsType(::Calverin::OsType type);
// TechnicalError "Unknown device state: Unknown (<n>)" outside the five states.
DeviceState ConvertDeviceState(DeviceAvailability availability);
// The seven boolean capabilities of a device, in their fixed order.
CapabilityList ConvertCapabilities(const DeviceCapabilities& capabilities);

void RegisterCommands(::Calverin::GHDaemon& daemon);

}  // namespace MobileDevice
}  // namespace Communication
}  // namespace Calverin
