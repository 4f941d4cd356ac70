#pragma once

// The keys and keyword values of the device protocol's JSON. Every enumeration here is
// signed 32-bit with exactly the values listed; keywords are compared byte for byte.
// ToString exists for what the daemon writes or logs, FromString for what it reads.
// ToString of an unlisted value throws std::out_of_range "Unknown <Enumeration>!";
// FromString of an unknown keyword throws std::out_of_range "Unknown value!".

#include <cstdint>
#include <string>

namespace Calverin {

// Keys of heartbeats and of the daemon's commands. 0 is not a variable.
enum class MobileDeviceVariables : std::int32_t {
  State = 1,
  Status = 2,
  ErrorMessage = 3,
  HeartbeatInterval = 4,
  HeartbeatConnectTimeout = 5,
  MaxHeartbeatFailCount = 6,
  HeartbeatCount = 7,
  AbortDetectionInterval = 8,
  Uuid = 9,
  BatteryLevel = 10,
  AppVersion = 11,
  DeviceIPv4 = 12,
  NetworkInfo = 13,
  DeviceOs = 14,
  DeviceOsVersion = 15,
  DeviceGivenName = 16,
  DeviceType = 17,
  ScenarioDescription = 18,  // written by the daemon only, never read
  ScenarioStartTime = 19,
  ResultList = 20,
  LogFile = 21,
  DebugLevel = 22,
  LocalTime = 23,
  Capabilities = 24,
  GatherhubInfo = 25,  // written by the daemon only, never read
};

// The state a device reports in "state".
enum class MobileDeviceState : std::int32_t {
  Unknown = 0,
  Booting = 1,
  TryContactRvp = 2,
  Registered = 3,
  Armed = 4,
  ScenarioRunning = 5,
};

// The outcome a device reports in "status".
enum class HeartbeatStatus : std::int32_t {
  Undefined = 0,
  Success = 1,
  Error = 2,
  ScenarioParseError = 3,
  ScenarioExecuteError = 4,
  MaxHeartbeatFailError = 5,
  VariableError = 6,
  JsonError = 7,
};

// Reply keys that are not device variables.
enum class HeartbeatVariable : std::int32_t { Command = 1, Status = 2 };

// The value of a reply's "command" member.
enum class HeartbeatAction : std::int32_t { Nop = 1, Set = 2, Get = 3 };

// The device's own log level, written as "debuglevel".
enum class LogLevel : std::int32_t { Debug = 0, Info = 1, Warning = 2, Error = 3, Critical = 4 };

// Keys of the scenario description.
enum class ScenarioVariable : std::int32_t { ScenarioId = 0, Duration = 1, Flows = 2, Monitors = 3, Id = 4 };

enum class FlowVariable : std::int32_t {
  TcpV4 = 0,
  TcpV6 = 1,
  TriggerV4 = 2,
  TriggerV6 = 3,
  StreamV4 = 4,
  StreamV6 = 5,
  Flow = 6,
  FlowType = 7,
};

enum class TcpVariable : std::int32_t {
  DstIPv4 = 0,
  DstIPv6 = 1,
  DstPort = 2,
  SrcPort = 3,
  RequestMethod = 4,
  Duration = 5,
  InitialTimeToWait = 6,
  Url = 7,
  RateLimit = 8,
  Tos = 9,
  TcpRestart = 10,
  Latency = 11,
  TimeOffset = 12,
};

enum class TriggerVariable : std::int32_t {
  SrcPort = 0,
  SrcIPv4 = 1,
  SrcIPv6 = 2,
  DstPort = 3,
  Latency = 4,
  Type = 5,
  Position = 6,
  TimeOffset = 7,
  RangeMin = 8,
  RangeMax = 9,
};

enum class StreamVariable : std::int32_t {
  SrcPort = 0,
  DstPort = 1,
  DstIPv4 = 2,
  DstIPv6 = 3,
  InterFrameGap = 4,
  NumberOfFrames = 5,
  InitialTimeToWait = 6,
  Tos = 7,
  ContentList = 8,
  TimeTags = 9,
};

enum class TimeTagVariable : std::int32_t { Position = 0, TimeOffset = 1 };

enum class MonitorVariable : std::int32_t { Monitor = 0, MonitorType = 1, Wifi = 2, ResultInterval = 3 };

// Members of a device's "capabilities" object.
enum class MobileDeviceCapability : std::int32_t {
  IPv4 = 0,
  IPv6 = 1,
  TcpV4 = 2,
  StreamV4 = 3,
  TriggerV4 = 4,
  TcpV6 = 5,
  StreamV6 = 6,
  TriggerV6 = 7,
  Latency = 8,
  TcpRestart = 9,
  Monitor = 10,
};

// Members of "networkinfo" and of one interface record in it.
enum class MobileDeviceNetworkInfoVariable : std::int32_t {
  Interfaces = 0,
  Name = 1,
  DisplayName = 2,
  IPv4 = 3,
  IPv6 = 4,
  Mac = 5,
  Type = 6,
  Ssid = 7,
  Bssid = 8,
  Rssi = 9,
  TxRate = 10,
  RxRate = 11,
  Channel = 12,
};

// Capability details.
enum class LatencyCapabilityVariable : std::int32_t { Trigger = 0, Stream = 1 };
enum class LatencyTriggerKind : std::int32_t { Average = 0, Distribution = 1, None = 2 };
enum class MonitorCapabilityVariable : std::int32_t { NetworkInfo = 0 };

// Keys of the result list.
enum class ResultVariable : std::int32_t {
  ScenarioId = 0,
  Timestamp = 1,
  Flows = 2,
  Id = 3,
  Status = 4,
  ErrorMsg = 5,
  TimestampArray = 6,
  PacketCountArray = 7,
  ByteCountArray = 8,
  TimestampFirst = 9,
  TimestampLast = 10,
  LatencyArray = 11,
  Monitors = 12,
  Snapshots = 13,
  Histogram = 14,
  FrameSizeMinArray = 15,
  FrameSizeMaxArray = 16,
};

enum class MonitorResultVariable : std::int32_t { Id = 0, Type = 1, MonitorResult = 2 };
enum class NetworkInfoSampleVariable : std::int32_t { Timestamp = 0, Interfaces = 1 };
// Devices write the time of a log entry as "timestamp" or as "time".
enum class LogEntryVariable : std::int32_t { Timestamp = 0, Message = 1, Level = 2 };

std::string ToString(MobileDeviceVariables value);
std::string ToString(HeartbeatStatus value);
std::string ToString(HeartbeatVariable value);
std::string ToString(HeartbeatAction value);
std::string ToString(LogLevel value);
std::string ToString(ScenarioVariable value);
std::string ToString(FlowVariable value);
std::string ToString(TcpVariable value);
std::string ToString(TriggerVariable value);
std::string ToString(StreamVariable value);
std::string ToString(TimeTagVariable value);
std::string ToString(MonitorVariable value);
std::string ToString(MobileDeviceCapability value);
std::string ToString(MobileDeviceNetworkInfoVariable value);

// Defined only for the enumerations that devices send; see the specialisations below.
template <typename E>
E FromString(const std::string& keyword);

template <> MobileDeviceVariables FromString<MobileDeviceVariables>(const std::string& keyword);
template <> MobileDeviceState FromString<MobileDeviceState>(const std::string& keyword);
template <> HeartbeatStatus FromString<HeartbeatStatus>(const std::string& keyword);
template <> MobileDeviceCapability FromString<MobileDeviceCapability>(const std::string& keyword);
template <> MobileDeviceNetworkInfoVariable FromString<MobileDeviceNetworkInfoVariable>(
    const std::string& keyword);
template <> LatencyCapabilityVariable FromString<LatencyCapabilityVariable>(const std::string& keyword);
template <> LatencyTriggerKind FromString<LatencyTriggerKind>(const std::string& keyword);
template <> MonitorCapabilityVariable FromString<MonitorCapabilityVariable>(const std::string& keyword);
template <> ResultVariable FromString<ResultVariable>(const std::string& keyword);
template <> MonitorResultVariable FromString<MonitorResultVariable>(const std::string& keyword);
template <> NetworkInfoSampleVariable FromString<NetworkInfoSampleVariable>(const std::string& keyword);
template <> LogEntryVariable FromString<LogEntryVariable>(const std::string& keyword);

}  // namespace Calverin
