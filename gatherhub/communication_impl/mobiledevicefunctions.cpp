/*
 * Registers the MobileDevice commands with the daemon and converts between the device's own enums
 * and the ones clients see. Each command binds a tag to a lambda that finds the device object by
 * its remote id. Readings and plain settings go through ObjectCommands. Destroying, test runs,
 * clearing the result or the log, setting the log level and locking go through OwnDeviceObject,
 * which refuses another session's device object. Asynchronous commands hand their reply callback
 * to the device, so the reply is sent when the device calls it. Network info monitors are created
 * from a device and then addressed by their own ids.
 */
#include "communication_impl/mobiledevicefunctions.h"

#include "communication_impl/NetworkInfoRecords.h"

#include "communication_impl/ObjectBinding.h"

#include <Calverin/Communication/Binding.h>
#include <Calverin/Communication/Exceptions.h>
#include <Calverin/GHDaemon.h>
#include <Calverin/RPCMobileDevice.h>
#include <Calverin/RPCNetworkInfoMonitor.h>
#include <Calverin/ThrowLog.h>

#include <future>
#include <sstream>
#include <string>

namespace Calverin {
namespace Communication {
namespace MobileDevice {

namespace {

using Binding::Bind;
using Binding::BindAsync;
using Binding::Lookup;
using Daemon = ::Calverin::GHDaemon;
using Device = ::Calverin::RPCMobileDevice;
using RPC::ClientSession;
using RPC::RemoteId;
using Done = std::function<void(std::future<void>)>;

using Commands = Binding::ObjectCommands<Device>;

// A setter whose reply waits for the device's answer.
template <typename Tag>
void BindAwaitedSetting(Daemon& daemon, void (Device::*set)(std::int64_t, Device::Completion)) {
  // The session is ignored, so these setters skip OwnDeviceObject. The long argument goes to a
  // device setter that takes std::int64_t. done is passed on as its completion, so the client's
  // reply follows the device's answer.
  BindAsync<Tag, void>(daemon, [set](ClientSession&, const Done& done, RemoteId id, long value) {
    (Lookup<Device>(id).*set)(value, done);
  });
}

// A test-run command that only the holder's own session may give.
template <typename Tag, typename Act>
void BindHolding(Daemon& daemon, Act act) {
  // OwnDeviceObject throws NotAllowed before act runs, so another session's object is not touched.
  // act is copied into the lambda, but daemon is captured by reference and must outlive the
  // binding.
  Bind<Tag, void>(daemon, [&daemon, act](ClientSession& session, RemoteId id) {
    act(OwnDeviceObject(daemon, session, id));
  });
}

template <typename Tag, typename R, typename Act>
void BindHoldingAsync(Daemon& daemon, Act act) {
  // Like BindHolding, except that act also receives the reply callback. R is the reply type, for
  // example long for Start, and the reply is sent when the device calls done.
  BindAsync<Tag, R>(daemon, [&daemon, act](ClientSession& session, const std::function<void(std::future<R>)>& done,
                                           RemoteId id) { act(OwnDeviceObject(daemon, session, id), done); });
}

// Both ConvertLogLevel directions use this. It is marked noreturn, so neither function needs a
// return after its switch.
[[noreturn]] void unknownLogLevel() { throw TechnicalError(std::string("Unknown log level!")); }

}  // namespace

// Lookup finds the object by id, and the daemon's isDeviceObjectOf then decides whether this
// session may act for it. The session is passed as a pointer, the same way Create passes it to
// createDeviceObject.
Device& OwnDeviceObject(Daemon& daemon, ClientSession& session, const RemoteId& id) {
  auto& device = Lookup<Device>(id);
  if (!daemon.isDeviceObjectOf(&session, device)) {
    GH_THROW(NotAllowed, std::string("Device object of another session"));
  }
  return device;
}

::Calverin::LogLevel ConvertLogLevel(LogLevel level) {
  // Each of the five listed values returns. Only a value outside them, such as one cast from 250,
  // leaves the switch and throws.
  switch (level) {
    case LogLevel::Debug: return ::Calverin::LogLevel::Debug;
    case LogLevel::Info: return ::Calverin::LogLevel::Info;
    case LogLevel::Warning: return ::Calverin::LogLevel::Warning;
    case LogLevel::Error: return ::Calverin::LogLevel::Error;
    case LogLevel::Critical: return ::Calverin::LogLevel::Critical;
  }
  unknownLogLevel();
}

// Mirror of the function above, with the same throw for an unlisted value.
LogLevel ConvertLogLevel(::Calverin::LogLevel level) {
  switch (level) {
    case ::Calverin::LogLevel::Debug: return LogLevel::Debug;
    case ::Calverin::LogLevel::Info: return LogLevel::Info;
    case ::Calverin::LogLevel::Warning: return LogLevel::Warning;
    case ::Calverin::LogLevel::Error: return LogLevel::Error;
    case ::Calverin::LogLevel::Critical: return LogLevel::Critical;
  }
  unknownLogLevel();
}

// Unlike the log level, an unlisted operating system does not throw: the default case maps it to
// Unknown (900).
OsType ConvertOsType(::Calverin::OsType type) {
  switch (type) {
    case ::Calverin::OsType::IOS: return OsType::IOS;
    case ::Calverin::OsType::Android: return OsType::Android;
    case ::Calverin::OsType::MacOS: return OsType::MacOS;
    case ::Calverin::OsType::Linux: return OsType::Linux;
    case ::Calverin::OsType::Windows: return OsType::Windows;
    default: return OsType::Unknown;
  }
}

// The switch maps by name, so the numeric order of the client values plays no part. An unlisted
// value is streamed as it is into the error text.
DeviceState ConvertDeviceState(DeviceAvailability availability) {
  switch (availability) {
    case DeviceAvailability::Unavailable: return DeviceState::Unavailable;
    case DeviceAvailability::Available: return DeviceState::Available;
    case DeviceAvailability::Reserved: return DeviceState::Reserved;
    case DeviceAvailability::Starting: return DeviceState::Starting;
    case DeviceAvailability::Running: return DeviceState::Running;
  }
  std::ostringstream text;
  text << "Unknown device state: " << availability;
  throw TechnicalError(text.str());
}

// Each capability becomes one boolean entry carrying the version text written beside it. The order
// of the add calls is the order clients receive, for example IPv4 first and MonitorNetworkInfo
// last.
CapabilityList ConvertCapabilities(const DeviceCapabilities& c) {
  CapabilityList list;
  const auto add = [&list](CapabilityType type, bool value, const char* version) {
    list.mBoolCapabilities.emplace_back(type, value, version);
  };
  add(CapabilityType::IPv4, c.ipv4, "1.0.0");
  add(CapabilityType::IPv6, c.ipv6, "1.1.0");
  add(CapabilityType::TxLatency, c.latencyTaggedStream, "1.1.0");
  add(CapabilityType::RxLatencyBasic, c.latencyBasic, "1.1.0");
  add(CapabilityType::RxLatencyDistribution, c.latencyDistribution, "2.13.0");
  add(CapabilityType::TcpRestart, c.tcpRestart, "1.2.0");
  add(CapabilityType::MonitorNetworkInfo, c.networkInfoMonitor, "2.11.0");
  return list;
}

void RegisterCommands(Daemon& daemon) {
  // The calling session is handed to createDeviceObject. The reply is the new object's remote id,
  // which later commands pass back as id.
  Bind<Create, RemoteId>(daemon, [&daemon](ClientSession& session, std::string uuid, std::string user) {
    return daemon.createDeviceObject(&session, uuid, user)->getRemoteId();
  });
  Bind<Destroy, void>(daemon, [&daemon](ClientSession& session, RemoteId id) {
    // OwnDeviceObject throws NotAllowed for another session's object before anything is destroyed.
    daemon.destroyDeviceObject(&OwnDeviceObject(daemon, session, id));
  });
  Commands::Reading<DeviceBatteryLevelGet, long>(daemon, [](const Device& d) { return d.getBatteryLevel(); });
  Commands::Reading<DeviceOsTypeGet, OsType>(daemon, [](const Device& d) { return ConvertOsType(d.getOsType()); });
  Commands::Reading<DeviceGivenNameGet, std::string>(daemon, [](const Device& d) { return d.getGivenName(); });
  Commands::Reading<DeviceOsVersionGet, std::string>(daemon, [](const Device& d) { return d.getOsVersion(); });
  Commands::Reading<DeviceTypeGet, std::string>(daemon, [](const Device& d) { return d.getDeviceType(); });
  Commands::Reading<DeviceIPv4Get, std::string>(daemon, [](const Device& d) { return d.getIPv4Address(); });
  Commands::Reading<NetworkInfoGet, NetworkInfo>(daemon, [](const Device& d) { return MakeNetworkInfo(d.getNetworkInfo()); });
  Commands::Reading<NetworkInfoExtendGet, NetworkInfoExt>(
      daemon, [](const Device& d) { return ConvertNetworkInfo(d.getNetworkInfo()); });
  Commands::Reading<CapabilitiesGet, CapabilityList>(
      daemon, [](const Device& d) { return ConvertCapabilities(d.getCapabilities()); });
  Commands::Reading<DeviceIdGet, std::string>(daemon, [](const Device& d) { return d.getDeviceId(); });
  Commands::Reading<AppVersionGet, std::string>(daemon, [](const Device& d) { return d.getAppVersion(); });
  Commands::Reading<GetHeartbeatCount, long>(daemon, [](const Device& d) { return d.getHeartbeatCount(); });
  Commands::Reading<GetHeartbeatInterval, long>(daemon, [](const Device& d) { return d.getHeartbeatInterval(); });
  // This is a plain setter, unlike SetHeartbeatMaxFailCount below, whose reply waits for the
  // device.
  Commands::Setting<SetHeartbeatInterval, long>(daemon, [](Device& d, long value) { d.setHeartbeatInterval(value); });
  Commands::Reading<GetHeartbeatMaxFailCount, long>(daemon, [](const Device& d) { return d.getHeartbeatMaxFailCount(); });
  BindAwaitedSetting<SetHeartbeatMaxFailCount>(daemon, &Device::setHeartbeatMaxFailCount);
  Commands::Reading<GetHeartbeatLastTimestamp, long>(daemon, [](const Device& d) { return d.getHeartbeatLastTimestamp(); });
  Commands::Reading<GetAbortDetectionInterval, long>(daemon, [](const Device& d) { return d.getAbortDetectionInterval(); });
  BindAwaitedSetting<SetAbortDetectionInterval>(daemon, &Device::setAbortDetectionInterval);

  // Prepare, Start and GetResult pass done to the device, so each reply waits for it. Start
  // replies with a long.
  BindHoldingAsync<Prepare, void>(daemon, [](Device& d, const Done& done) { d.prepare(done); });
  BindHoldingAsync<Start, long>(daemon, [](Device& d, const std::function<void(std::future<long>)>& done) {
    d.start(done);
  });
  BindHoldingAsync<GetResult, void>(daemon, [](Device& d, const Done& done) { d.getResult(done); });
  BindHolding<ClearResult>(daemon, [](Device& d) { d.clearResult(); });
  // The log is open to every client.
  BindAsync<LogGet, std::string>(
      daemon, [](ClientSession&, const std::function<void(std::future<std::string>)>& done, RemoteId id) {
        Lookup<Device>(id).getLog(done);
      });
  BindHolding<LogClear>(daemon, [](Device& d) { d.clearLog(); });
  Commands::Reading<LogLevelGet, LogLevel>(daemon, [](const Device& d) { return ConvertLogLevel(d.getLogLevel()); });
  Bind<LogLevelSet, void>(daemon, [&daemon](ClientSession& session, RemoteId id, int value) {
    // The level is refused before anything else is looked at.
    const auto level = ConvertLogLevel(static_cast<LogLevel>(value));
    // With value 300, the level is Warning and is set only if this session holds the object. With
    // 250, ConvertLogLevel has already thrown TechnicalError, so OwnDeviceObject never runs.
    OwnDeviceObject(daemon, session, id).setLogLevel(level);
  });
  Bind<Lock, void>(daemon, [&daemon](ClientSession& session, RemoteId id, bool wish) {
    OwnDeviceObject(daemon, session, id).lock(wish);
  });
  // tryLock receives both flags, and its bool is the reply.
  Bind<TryLock, bool>(daemon, [&daemon](ClientSession& session, RemoteId id, bool wish, bool expected) {
    return OwnDeviceObject(daemon, session, id).tryLock(wish, expected);
  });
  Commands::Reading<LockGet, bool>(daemon, [](const Device& d) { return d.isLocked(); });
  // An unlocked device reports an empty owner, and getLockOwner is not called.
  Commands::Reading<LockOwnerGet, std::string>(
      daemon, [](const Device& d) { return d.isLocked() ? d.getLockOwner() : std::string(); });
  // False whenever the device is unlocked, in which case isLockOwner is not asked.
  Commands::Reading<LockIsOwner, bool>(daemon, [](const Device& d) { return d.isLocked() && d.isLockOwner(); });
  Commands::Reading<StateGet, DeviceState>(daemon, [](const Device& d) { return ConvertDeviceState(d.getState()); });
  Commands::Reading<ScenarioDurationGet, long>(daemon, [](const Device& d) -> long { return d.getScenarioDuration(); });
  Commands::Setting<ScenarioDurationSet, long>(daemon, [](Device& d, long value) { d.setScenarioDuration(value); });

  using Monitor = Binding::ObjectCommands<RPCNetworkInfoMonitor>;
  // This lambda takes no session, so OwnDeviceObject is not called here. The monitor is added to
  // the device, and its own id is then used by the Monitor commands below.
  Commands::Reading<NetworkInfoMonitorCreate, RemoteId>(
      daemon, [](Device& d) { return d.addNetworkInfoMonitor()->getRemoteId(); });
  // Looks up the monitor, not the device, and destroys it.
  Bind<NetworkInfoMonitorDestroy, void>(
      daemon, [](ClientSession&, RemoteId id) { Lookup<RPCNetworkInfoMonitor>(id).destroy(); });
  Monitor::Reading<NetworkInfoMonitorIntervalDurationGet, long>(
      daemon, [](RPCNetworkInfoMonitor& m) -> long { return m.getIntervalDuration(); });
  Monitor::Setting<NetworkInfoMonitorIntervalDurationSet, long>(
      daemon, [](RPCNetworkInfoMonitor& m, long duration) { m.setIntervalDuration(duration); });
  Monitor::Reading<NetworkInfoMonitorHistoryGet, NetworkInfoMonitorResultHistory>(
      daemon, [](RPCNetworkInfoMonitor& m) { return m.history(); });
}

}  // namespace MobileDevice
}  // namespace Communication
}  // namespace Calverin
