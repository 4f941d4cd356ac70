/*
 * Translates between the device protocol's keywords and the daemon's enums, in both directions.
 * ToString scans a keyword list and throws std::out_of_range with a per-type message for any value
 * not listed. Each FromString specialisation looks the keyword up in a map built once from a list,
 * throwing out_of_range("Unknown value!") for unknown text. Variables, statuses, capabilities and
 * network-info keys share one list between both directions, so the spellings written and read
 * cannot drift apart. Matching is exact std::string comparison, so case matters.
 */
#include "json_server/DeviceVocabulary.h"

#include <initializer_list>
#include <map>
#include <stdexcept>
#include <utility>

namespace Calverin {

namespace {

// An initializer_list of pairs lets a list be kept as a namespace constant or written inline at
// the call.
template <typename E>
using Keywords = std::initializer_list<std::pair<E, const char*>>;

template <typename E>
std::string keywordOf(E value, Keywords<E> keywords, const char* error) {
  // This linear scan returns the keyword of the first pair whose value matches; the lists are
  // short.
  for (const auto& entry : keywords) {
    if (entry.first == value) return entry.second;
  }
  // Reached for any enum value without a keyword, for example an integer cast to the enum; the
  // message names the type.
  throw std::out_of_range(error);
}

template <typename E>
E valueOf(const std::map<std::string, E>& table, const std::string& keyword) {
  const auto found = table.find(keyword);
  // Every type throws the same message, so the text does not say which table missed.
  if (found == table.end()) throw std::out_of_range("Unknown value!");
  return found->second;
}

template <typename E>
std::map<std::string, E> makeTable(Keywords<E> keywords) {
  std::map<std::string, E> table;
  // Pairs are reversed into keyword to value. emplace keeps the first entry for a repeated
  // keyword, while two keywords for one value both resolve to it.
  for (const auto& entry : keywords) table.emplace(entry.second, entry.first);
  return table;
}

using V = MobileDeviceVariables;
// Entry order does not matter: keywordOf matches by value, and makeTable sorts by keyword.
const Keywords<V> kVariables = {
    {V::State, "state"},
    {V::Status, "status"},
    {V::ErrorMessage, "errormessage"},
    {V::HeartbeatInterval, "heartbeatinterval"},
    {V::HeartbeatConnectTimeout, "heartbeatconnecttimeout"},
    {V::MaxHeartbeatFailCount, "max-heartbeatfailcount"},
    {V::HeartbeatCount, "heartbeatcount"},
    {V::AbortDetectionInterval, "abortdetectioninterval"},
    {V::Uuid, "uuid"},
    {V::BatteryLevel, "batterylevel"},
    {V::AppVersion, "app-version"},
    {V::DeviceIPv4, "device-ipv4"},
    {V::NetworkInfo, "networkinfo"},
    {V::DeviceOs, "device-os"},
    {V::DeviceOsVersion, "device-os-version"},
    {V::DeviceGivenName, "device-givenname"},
    {V::DeviceType, "device-type"},
    {V::ScenarioDescription, "scenariodescription"},
    {V::ScenarioStartTime, "scenariostarttime"},
    {V::ResultList, "resultlist"},
    {V::LogFile, "logfile"},
    {V::DebugLevel, "debuglevel"},
    {V::LocalTime, "localtime"},
    {V::Capabilities, "capabilities"},
    {V::GatherhubInfo, "gatherhub-info"},
};

using S = HeartbeatStatus;
// The status list is shared by ToString and FromString, so for every listed status
// FromString(ToString(s)) gives back s.
const Keywords<S> kStatus = {
    {S::Undefined, "undefined"},
    {S::Success, "success"},
    {S::Error, "error"},
    {S::ScenarioParseError, "scenario-parse-error"},
    {S::ScenarioExecuteError, "scenario-execute-error"},
    {S::MaxHeartbeatFailError, "max-heartbeatfail-error"},
    {S::VariableError, "variable-error"},
    {S::JsonError, "json-error"},
};

using C = MobileDeviceCapability;
// Eleven capability keywords. "ipv4" and "ipv6" appear in kNetworkInfo too; because the tables are
// separate, the same text maps to different enums.
const Keywords<C> kCapabilities = {
    {C::IPv4, "ipv4"},         {C::IPv6, "ipv6"},          {C::TcpV4, "tcpv4"},
    {C::StreamV4, "streamv4"}, {C::TriggerV4, "triggerv4"}, {C::TcpV6, "tcpv6"},
    {C::StreamV6, "streamv6"}, {C::TriggerV6, "triggerv6"}, {C::Latency, "latency"},
    {C::TcpRestart, "tcprestart"}, {C::Monitor, "monitor"},
};

using N = MobileDeviceNetworkInfoVariable;
// The network-info keys also cover the nested per-interface members; one table serves all of them.
const Keywords<N> kNetworkInfo = {
    {N::Interfaces, "interfaces"}, {N::Name, "name"},   {N::DisplayName, "displayname"},
    {N::IPv4, "ipv4"},             {N::IPv6, "ipv6"},   {N::Mac, "mac"},
    {N::Type, "type"},             {N::Ssid, "ssid"},   {N::Bssid, "bssid"},
    {N::Rssi, "rssi"},             {N::TxRate, "txrate"}, {N::RxRate, "rxrate"},
    {N::Channel, "channel"},
};

}  // namespace

std::string ToString(MobileDeviceVariables value) {
  // For example, V::Uuid gives "uuid", and "scenariodescription" can be written even though
  // FromString rejects it.
  return keywordOf(value, kVariables, "Unknown MobileDeviceVariable!");
}

std::string ToString(HeartbeatStatus value) {
  return keywordOf(value, kStatus, "Unknown HeartbeatStatus!");
}

std::string ToString(HeartbeatVariable value) {
  using H = HeartbeatVariable;
  // The inline list lives only for this call; here these keywords are only written, never parsed.
  return keywordOf<H>(value, {{H::Command, "command"}, {H::Status, "status"}},
                      "Unknown HeartbeatVariable!");
}

std::string ToString(HeartbeatAction value) {
  using A = HeartbeatAction;
  return keywordOf<A>(value, {{A::Nop, "nop"}, {A::Set, "set"}, {A::Get, "get"}},
                      "Unknown HeartbeatAction!");
}

std::string ToString(LogLevel value) {
  using L = LogLevel;
  // The five log levels are written by keyword, for example LogLevel::Warning as "warning".
  return keywordOf<L>(value,
                      {{L::Debug, "debug"},
                       {L::Info, "info"},
                       {L::Warning, "warning"},
                       {L::Error, "error"},
                       {L::Critical, "critical"}},
                      "Unknown LogLevel!");
}

std::string ToString(ScenarioVariable value) {
  using X = ScenarioVariable;
  // "id" and "duration" also name members of other object kinds; the enum type picks the meaning.
  return keywordOf<X>(value,
                      {{X::ScenarioId, "scenarioid"},
                       {X::Duration, "duration"},
                       {X::Flows, "flows"},
                       {X::Monitors, "monitors"},
                       {X::Id, "id"}},
                      "Unknown ScenarioVariable!");
}

std::string ToString(FlowVariable value) {
  using X = FlowVariable;
  // The flow keywords repeat capability spellings such as "tcpv4", but they belong to a different
  // enum and list.
  return keywordOf<X>(value,
                      {{X::TcpV4, "tcpv4"},
                       {X::TcpV6, "tcpv6"},
                       {X::TriggerV4, "triggerv4"},
                       {X::TriggerV6, "triggerv6"},
                       {X::StreamV4, "streamv4"},
                       {X::StreamV6, "streamv6"},
                       {X::Flow, "flow"},
                       {X::FlowType, "flowtype"}},
                      "Unknown FlowVariable!");
}

std::string ToString(TcpVariable value) {
  using X = TcpVariable;
  // Writes each keyword of an HTTP client flow.
  return keywordOf<X>(value,
                      {{X::DstIPv4, "dstipv4"},
                       {X::DstIPv6, "dstipv6"},
                       {X::DstPort, "dstport"},
                       {X::SrcPort, "srcport"},
                       {X::RequestMethod, "requestmethod"},
                       {X::Duration, "duration"},
                       {X::InitialTimeToWait, "initialtimetowait"},
                       {X::Url, "url"},
                       {X::RateLimit, "ratelimit"},
                       {X::Tos, "tos"},
                       {X::TcpRestart, "tcprestart"},
                       {X::Latency, "latency"},
                       {X::TimeOffset, "timeoffset"}},
                      "Unknown TcpVariable!");
}

std::string ToString(TriggerVariable value) {
  using X = TriggerVariable;
  // "position" and "timeoffset" here match TimeTagVariable's keywords, and "latency" matches
  // TcpVariable's.
  return keywordOf<X>(value,
                      {{X::SrcPort, "srcport"},
                       {X::SrcIPv4, "srcipv4"},
                       {X::SrcIPv6, "srcipv6"},
                       {X::DstPort, "dstport"},
                       {X::Latency, "latency"},
                       {X::Type, "type"},
                       {X::Position, "position"},
                       {X::TimeOffset, "timeoffset"},
                       {X::RangeMin, "rangemin"},
                       {X::RangeMax, "rangemax"}},
                      "Unknown TriggerVariable!");
}

std::string ToString(StreamVariable value) {
  using X = StreamVariable;
  // Writes each keyword of a stream flow.
  return keywordOf<X>(value,
                      {{X::SrcPort, "srcport"},
                       {X::DstPort, "dstport"},
                       {X::DstIPv4, "dstipv4"},
                       {X::DstIPv6, "dstipv6"},
                       {X::InterFrameGap, "interframegap"},
                       {X::NumberOfFrames, "numberofframes"},
                       {X::InitialTimeToWait, "initialtimetowait"},
                       {X::Tos, "tos"},
                       {X::ContentList, "contentlist"},
                       {X::TimeTags, "timetags"}},
                      "Unknown StreamVariable!");
}

std::string ToString(TimeTagVariable value) {
  using X = TimeTagVariable;
  // Writes the two keywords of a time tag.
  return keywordOf<X>(value, {{X::Position, "position"}, {X::TimeOffset, "timeoffset"}},
                      "Unknown TimeTagVariable!");
}

std::string ToString(MonitorVariable value) {
  using X = MonitorVariable;
  // Writes each keyword of a monitor.
  return keywordOf<X>(value,
                      {{X::Monitor, "monitor"},
                       {X::MonitorType, "monitortype"},
                       {X::Wifi, "wifi"},
                       {X::ResultInterval, "resultinterval"}},
                      "Unknown MonitorVariable!");
}

std::string ToString(MobileDeviceCapability value) {
  // This shares kCapabilities with FromString, unlike the inline lists above.
  return keywordOf(value, kCapabilities, "Unknown MobileDeviceCapability!");
}

std::string ToString(MobileDeviceNetworkInfoVariable value) {
  return keywordOf(value, kNetworkInfo, "Unknown MobileDeviceNetworkInfoVariable!");
}

// Each table is built on first use; function-local statics make that a one-time,
// thread-safe initialisation.

template <>
MobileDeviceVariables FromString<MobileDeviceVariables>(const std::string& keyword) {
  // The lambda builds and trims the table exactly once, before it is first searched.
  static const auto table = [] {
    auto all = makeTable(kVariables);
    // Only the daemon writes these two; a device sending them is sending an unknown key.
    all.erase("scenariodescription");
    // After these erases, FromString throws out_of_range for both keys while ToString still writes
    // them.
    all.erase("gatherhub-info");
    return all;
  }();
  return valueOf(table, keyword);
}

template <>
MobileDeviceState FromString<MobileDeviceState>(const std::string& keyword) {
  using X = MobileDeviceState;
  // Device states are only read in this file, so their list lives inside this specialisation.
  static const auto table = makeTable<X>({{X::Unknown, "unknown"},
                                          {X::Booting, "booting"},
                                          {X::TryContactRvp, "try-contact-rvp"},
                                          {X::Registered, "registered"},
                                          {X::Armed, "armed"},
                                          {X::ScenarioRunning, "scenario-running"}});
  return valueOf(table, keyword);
}

template <>
HeartbeatStatus FromString<HeartbeatStatus>(const std::string& keyword) {
  // This builds its table from kStatus, the same list ToString uses.
  static const auto table = makeTable(kStatus);
  return valueOf(table, keyword);
}

template <>
MobileDeviceCapability FromString<MobileDeviceCapability>(const std::string& keyword) {
  // Any keyword missing from this table reaches applyCapability's catch as an out_of_range.
  static const auto table = makeTable(kCapabilities);
  return valueOf(table, keyword);
}

template <>
MobileDeviceNetworkInfoVariable FromString<MobileDeviceNetworkInfoVariable>(
    const std::string& keyword) {
  // This reads the same keywords the network-info ToString writes.
  static const auto table = makeTable(kNetworkInfo);
  return valueOf(table, keyword);
}

template <>
LatencyCapabilityVariable FromString<LatencyCapabilityVariable>(const std::string& keyword) {
  using X = LatencyCapabilityVariable;
  // Only "trigger" and "stream" are known, so any other key in a "latency" object throws.
  static const auto table = makeTable<X>({{X::Trigger, "trigger"}, {X::Stream, "stream"}});
  return valueOf(table, keyword);
}

template <>
LatencyTriggerKind FromString<LatencyTriggerKind>(const std::string& keyword) {
  using X = LatencyTriggerKind;
  // "none" is a keyword of its own here, not an empty list.
  static const auto table =
      makeTable<X>({{X::Average, "average"}, {X::Distribution, "distribution"}, {X::None, "none"}});
  return valueOf(table, keyword);
}

template <>
MonitorCapabilityVariable FromString<MonitorCapabilityVariable>(const std::string& keyword) {
  using X = MonitorCapabilityVariable;
  // The table has a single entry, so any other monitor capability keyword throws.
  static const auto table = makeTable<X>({{X::NetworkInfo, "networkinfo"}});
  return valueOf(table, keyword);
}

template <>
ResultVariable FromString<ResultVariable>(const std::string& keyword) {
  using X = ResultVariable;
  // A flow's error text is read under "errormsg", which differs from the device-level
  // "errormessage" in kVariables.
  static const auto table = makeTable<X>({{X::ScenarioId, "scenarioid"},
                                          {X::Timestamp, "timestamp"},
                                          {X::Flows, "flows"},
                                          {X::Id, "id"},
                                          {X::Status, "status"},
                                          {X::ErrorMsg, "errormsg"},
                                          {X::TimestampArray, "timestamparray"},
                                          {X::PacketCountArray, "packetcountarray"},
                                          {X::ByteCountArray, "bytecountarray"},
                                          {X::TimestampFirst, "timestampfirst"},
                                          {X::TimestampLast, "timestamplast"},
                                          {X::LatencyArray, "latencyarray"},
                                          {X::Monitors, "monitors"},
                                          {X::Snapshots, "snapshots"},
                                          {X::Histogram, "histogram"},
                                          {X::FrameSizeMinArray, "framesizeminarray"},
                                          {X::FrameSizeMaxArray, "framesizemaxarray"}});
  return valueOf(table, keyword);
}

template <>
MonitorResultVariable FromString<MonitorResultVariable>(const std::string& keyword) {
  using X = MonitorResultVariable;
  static const auto table =
      makeTable<X>({{X::Id, "id"}, {X::Type, "type"}, {X::MonitorResult, "monitorresult"}});
  return valueOf(table, keyword);
}

template <>
NetworkInfoSampleVariable FromString<NetworkInfoSampleVariable>(const std::string& keyword) {
  using X = NetworkInfoSampleVariable;
  // These are the two members of one network-info sample.
  static const auto table = makeTable<X>({{X::Timestamp, "timestamp"}, {X::Interfaces, "interfaces"}});
  return valueOf(table, keyword);
}

template <>
LogEntryVariable FromString<LogEntryVariable>(const std::string& keyword) {
  using X = LogEntryVariable;
  // "timestamp" and "time" are distinct keys, so both survive emplace and both map to Timestamp.
  static const auto table = makeTable<X>(
      {{X::Timestamp, "timestamp"}, {X::Timestamp, "time"}, {X::Message, "message"}, {X::Level, "level"}});
  return valueOf(table, keyword);
}

}  // namespace Calverin
