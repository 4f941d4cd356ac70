/*
 * Checks the keyword tables that map device-protocol enumerations to their JSON text and back.
 * ToString throws out_of_range with a message that names the type when a value is outside its
 * table. FromString throws out_of_range "Unknown value!" for any text it does not list, matching
 * case and whitespace exactly. Some enumerations are checked in one direction only, and one
 * keyword can stand for a different number in each enumeration. The last test has several threads
 * decode keywords at once and checks that every lookup returns the value the table lists.
 */
#include "json_server/DeviceVocabulary.h"

#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <thread>
#include <utility>
#include <vector>

using namespace Calverin;

namespace {

// Pairs of value and exact keyword. Where a table works both ways, the same list feeds both
// directions.
template <typename E>
using Cases = std::vector<std::pair<E, std::string>>;

// On a mismatch the value is streamed as an int, so values without a name still show in the
// failure.
template <typename E>
void expectToKeyword(const Cases<E>& cases) {
  for (const auto& c : cases) EXPECT_EQ(ToString(c.first), c.second) << static_cast<int>(c.first);
}

// On a mismatch the keyword is streamed, so the failing entry can be identified.
template <typename E>
void expectFromKeyword(const Cases<E>& cases) {
  for (const auto& c : cases) EXPECT_EQ(FromString<E>(c.second), c.first) << c.second;
}

// The number is cast into E without checks, so values outside the table, such as 0 or 26, can be
// passed. A missing exception and a different message both fail the test.
template <typename E>
void expectToStringFails(std::int32_t value, const std::string& text) {
  try {
    ToString(static_cast<E>(value));
    ADD_FAILURE() << "no error for " << value;
  } catch (const std::out_of_range& e) {
    EXPECT_EQ(std::string(e.what()), text);
  }
}

// Only an out_of_range carrying exactly "Unknown value!" passes; a value returned without an
// exception is reported as a failure.
template <typename E>
void expectUnknownKeyword(const std::string& keyword) {
  try {
    FromString<E>(keyword);
    ADD_FAILURE() << "no error for '" << keyword << "'";
  } catch (const std::out_of_range& e) {
    EXPECT_EQ(std::string(e.what()), "Unknown value!");
  }
}

using V = MobileDeviceVariables;
// The variables a device sends, each with its keyword. The list is also the input of the
// multi-threaded test at the end.
const Cases<V> kVariables = {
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
    {V::ScenarioStartTime, "scenariostarttime"},
    {V::ResultList, "resultlist"},
    {V::LogFile, "logfile"},
    {V::DebugLevel, "debuglevel"},
    {V::LocalTime, "localtime"},
    {V::Capabilities, "capabilities"},
};

}  // namespace

// Besides the round trip, this pins the numeric values of DeviceIPv4 (12) and GatherhubInfo (25),
// so renumbering the enumeration fails here.
TEST(DeviceVocabulary, DeviceVariablesBothWays) {
  expectToKeyword(kVariables);
  expectFromKeyword(kVariables);
  EXPECT_EQ(static_cast<int>(V::DeviceIPv4), 12);
  EXPECT_EQ(static_cast<int>(V::GatherhubInfo), 25);
}

// ScenarioDescription and GatherhubInfo have keywords for output only, and FromString does not
// recognise either of them.
TEST(DeviceVocabulary, DaemonOnlyVariablesAreWrittenButNeverRead) {
  EXPECT_EQ(ToString(V::ScenarioDescription), "scenariodescription");
  EXPECT_EQ(ToString(V::GatherhubInfo), "gatherhub-info");
  expectUnknownKeyword<V>("scenariodescription");
  expectUnknownKeyword<V>("gatherhub-info");
}

// Different case, a leading or trailing space, empty text, a prefix, and underscores in place of
// hyphens are all unknown. MobileDeviceState uses lowercase hyphenated keywords only.
TEST(DeviceVocabulary, KeywordsMatchExactly) {
  for (const char* text : {"State", "state ", " state", "", "sta", "try_contact_rvp"}) expectUnknownKeyword<V>(text);
  EXPECT_EQ(FromString<MobileDeviceState>("try-contact-rvp"), MobileDeviceState::TryContactRvp);
  expectUnknownKeyword<MobileDeviceState>("try_contact_rvp");
  expectUnknownKeyword<MobileDeviceState>("Armed");
}

// Probes both ends of each table: 0 where there is no entry for it, the first value past the last
// entry, and -1 for LogLevel. Each message names its own enumeration.
TEST(DeviceVocabulary, ToStringRefusesUnlistedValues) {
  expectToStringFails<MobileDeviceVariables>(0, "Unknown MobileDeviceVariable!");
  expectToStringFails<MobileDeviceVariables>(26, "Unknown MobileDeviceVariable!");
  expectToStringFails<HeartbeatStatus>(8, "Unknown HeartbeatStatus!");
  expectToStringFails<HeartbeatVariable>(0, "Unknown HeartbeatVariable!");
  expectToStringFails<HeartbeatAction>(0, "Unknown HeartbeatAction!");
  expectToStringFails<LogLevel>(5, "Unknown LogLevel!");
  expectToStringFails<LogLevel>(-1, "Unknown LogLevel!");
  expectToStringFails<ScenarioVariable>(5, "Unknown ScenarioVariable!");
  expectToStringFails<FlowVariable>(8, "Unknown FlowVariable!");
  expectToStringFails<TcpVariable>(13, "Unknown TcpVariable!");
  expectToStringFails<TriggerVariable>(10, "Unknown TriggerVariable!");
  expectToStringFails<StreamVariable>(10, "Unknown StreamVariable!");
  expectToStringFails<TimeTagVariable>(2, "Unknown TimeTagVariable!");
  expectToStringFails<MonitorVariable>(4, "Unknown MonitorVariable!");
  expectToStringFails<MobileDeviceCapability>(11, "Unknown MobileDeviceCapability!");
  expectToStringFails<MobileDeviceNetworkInfoVariable>(13, "Unknown MobileDeviceNetworkInfoVariable!");
}

// MobileDeviceState is checked only from text, while HeartbeatStatus is checked in both
// directions.
TEST(DeviceVocabulary, StateAndStatus) {
  using St = MobileDeviceState;
  expectFromKeyword<St>({{St::Unknown, "unknown"},
                         {St::Booting, "booting"},
                         {St::TryContactRvp, "try-contact-rvp"},
                         {St::Registered, "registered"},
                         {St::Armed, "armed"},
                         {St::ScenarioRunning, "scenario-running"}});
  using H = HeartbeatStatus;
  const Cases<H> status = {{H::Undefined, "undefined"},
                           {H::Success, "success"},
                           {H::Error, "error"},
                           {H::ScenarioParseError, "scenario-parse-error"},
                           {H::ScenarioExecuteError, "scenario-execute-error"},
                           {H::MaxHeartbeatFailError, "max-heartbeatfail-error"},
                           {H::VariableError, "variable-error"},
                           {H::JsonError, "json-error"}};
  expectToKeyword(status);
  expectFromKeyword(status);
}

// Reply variables, actions and device log levels are checked only toward text.
TEST(DeviceVocabulary, ReplyAndLogLevelKeywords) {
  expectToKeyword<HeartbeatVariable>({{HeartbeatVariable::Command, "command"}, {HeartbeatVariable::Status, "status"}});
  expectToKeyword<HeartbeatAction>(
      {{HeartbeatAction::Nop, "nop"}, {HeartbeatAction::Set, "set"}, {HeartbeatAction::Get, "get"}});
  expectToKeyword<LogLevel>({{LogLevel::Debug, "debug"},
                             {LogLevel::Info, "info"},
                             {LogLevel::Warning, "warning"},
                             {LogLevel::Error, "error"},
                             {LogLevel::Critical, "critical"}});
}

// Several enumerations share keywords such as duration, srcport, latency, tos and timeoffset. Each
// value is written from its own table.
TEST(DeviceVocabulary, ScenarioDescriptionKeywords) {
  using S = ScenarioVariable;
  expectToKeyword<S>(
      {{S::ScenarioId, "scenarioid"}, {S::Duration, "duration"}, {S::Flows, "flows"}, {S::Monitors, "monitors"}, {S::Id, "id"}});
  using F = FlowVariable;
  expectToKeyword<F>({{F::TcpV4, "tcpv4"}, {F::TcpV6, "tcpv6"}, {F::TriggerV4, "triggerv4"}, {F::TriggerV6, "triggerv6"},
                      {F::StreamV4, "streamv4"}, {F::StreamV6, "streamv6"}, {F::Flow, "flow"}, {F::FlowType, "flowtype"}});
  using T = TcpVariable;
  expectToKeyword<T>({{T::DstIPv4, "dstipv4"}, {T::DstIPv6, "dstipv6"}, {T::DstPort, "dstport"}, {T::SrcPort, "srcport"},
                      {T::RequestMethod, "requestmethod"}, {T::Duration, "duration"},
                      {T::InitialTimeToWait, "initialtimetowait"}, {T::Url, "url"}, {T::RateLimit, "ratelimit"},
                      {T::Tos, "tos"}, {T::TcpRestart, "tcprestart"}, {T::Latency, "latency"},
                      {T::TimeOffset, "timeoffset"}});
  using Tr = TriggerVariable;
  expectToKeyword<Tr>({{Tr::SrcPort, "srcport"}, {Tr::SrcIPv4, "srcipv4"}, {Tr::SrcIPv6, "srcipv6"},
                       {Tr::DstPort, "dstport"}, {Tr::Latency, "latency"}, {Tr::Type, "type"},
                       {Tr::Position, "position"}, {Tr::TimeOffset, "timeoffset"}, {Tr::RangeMin, "rangemin"},
                       {Tr::RangeMax, "rangemax"}});
  using St = StreamVariable;
  expectToKeyword<St>({{St::SrcPort, "srcport"}, {St::DstPort, "dstport"}, {St::DstIPv4, "dstipv4"},
                       {St::DstIPv6, "dstipv6"}, {St::InterFrameGap, "interframegap"},
                       {St::NumberOfFrames, "numberofframes"}, {St::InitialTimeToWait, "initialtimetowait"},
                       {St::Tos, "tos"}, {St::ContentList, "contentlist"}, {St::TimeTags, "timetags"}});
  expectToKeyword<TimeTagVariable>(
      {{TimeTagVariable::Position, "position"}, {TimeTagVariable::TimeOffset, "timeoffset"}});
  using M = MonitorVariable;
  expectToKeyword<M>(
      {{M::Monitor, "monitor"}, {M::MonitorType, "monitortype"}, {M::Wifi, "wifi"}, {M::ResultInterval, "resultinterval"}});
}

// Capabilities and network-info keys both round trip, and each table has its own entries for ipv4
// and ipv6.
TEST(DeviceVocabulary, CapabilityAndNetworkInfoBothWays) {
  using C = MobileDeviceCapability;
  const Cases<C> capabilities = {{C::IPv4, "ipv4"},         {C::IPv6, "ipv6"},           {C::TcpV4, "tcpv4"},
                                 {C::StreamV4, "streamv4"}, {C::TriggerV4, "triggerv4"}, {C::TcpV6, "tcpv6"},
                                 {C::StreamV6, "streamv6"}, {C::TriggerV6, "triggerv6"}, {C::Latency, "latency"},
                                 {C::TcpRestart, "tcprestart"}, {C::Monitor, "monitor"}};
  expectToKeyword(capabilities);
  expectFromKeyword(capabilities);
  using N = MobileDeviceNetworkInfoVariable;
  const Cases<N> info = {{N::Interfaces, "interfaces"}, {N::Name, "name"},     {N::DisplayName, "displayname"},
                         {N::IPv4, "ipv4"},             {N::IPv6, "ipv6"},     {N::Mac, "mac"},
                         {N::Type, "type"},             {N::Ssid, "ssid"},     {N::Bssid, "bssid"},
                         {N::Rssi, "rssi"},             {N::TxRate, "txrate"}, {N::RxRate, "rxrate"},
                         {N::Channel, "channel"}};
  expectToKeyword(info);
  expectFromKeyword(info);
}

// The same keyword decodes to a different number in each enumeration: latency is 8, 11 and 4, and
// ipv4 is 0 and 3. The result therefore depends on the target type.
TEST(DeviceVocabulary, OneWordKeepsEachEnumerationsValue) {
  EXPECT_EQ(FromString<MobileDeviceCapability>("latency"), MobileDeviceCapability::Latency);
  EXPECT_EQ(static_cast<int>(MobileDeviceCapability::Latency), 8);
  EXPECT_EQ(ToString(TcpVariable::Latency), "latency");
  EXPECT_EQ(static_cast<int>(TcpVariable::Latency), 11);
  EXPECT_EQ(ToString(TriggerVariable::Latency), "latency");
  EXPECT_EQ(static_cast<int>(TriggerVariable::Latency), 4);
  EXPECT_EQ(static_cast<int>(FromString<MobileDeviceCapability>("ipv4")), 0);
  EXPECT_EQ(static_cast<int>(FromString<MobileDeviceNetworkInfoVariable>("ipv4")), 3);
}

// These tables are checked only from text. errormessage is not a ResultVariable keyword, whose
// spelling is errormsg.
TEST(DeviceVocabulary, CapabilityDetailAndResultKeywords) {
  expectFromKeyword<LatencyCapabilityVariable>(
      {{LatencyCapabilityVariable::Trigger, "trigger"}, {LatencyCapabilityVariable::Stream, "stream"}});
  expectFromKeyword<LatencyTriggerKind>({{LatencyTriggerKind::Average, "average"},
                                         {LatencyTriggerKind::Distribution, "distribution"},
                                         {LatencyTriggerKind::None, "none"}});
  expectFromKeyword<MonitorCapabilityVariable>({{MonitorCapabilityVariable::NetworkInfo, "networkinfo"}});
  using R = ResultVariable;
  expectFromKeyword<R>({{R::ScenarioId, "scenarioid"}, {R::Timestamp, "timestamp"}, {R::Flows, "flows"},
                        {R::Id, "id"}, {R::Status, "status"}, {R::ErrorMsg, "errormsg"},
                        {R::TimestampArray, "timestamparray"}, {R::PacketCountArray, "packetcountarray"},
                        {R::ByteCountArray, "bytecountarray"}, {R::TimestampFirst, "timestampfirst"},
                        {R::TimestampLast, "timestamplast"}, {R::LatencyArray, "latencyarray"},
                        {R::Monitors, "monitors"}, {R::Snapshots, "snapshots"}, {R::Histogram, "histogram"},
                        {R::FrameSizeMinArray, "framesizeminarray"}, {R::FrameSizeMaxArray, "framesizemaxarray"}});
  expectFromKeyword<MonitorResultVariable>({{MonitorResultVariable::Id, "id"},
                                            {MonitorResultVariable::Type, "type"},
                                            {MonitorResultVariable::MonitorResult, "monitorresult"}});
  expectFromKeyword<NetworkInfoSampleVariable>(
      {{NetworkInfoSampleVariable::Timestamp, "timestamp"}, {NetworkInfoSampleVariable::Interfaces, "interfaces"}});
  expectUnknownKeyword<ResultVariable>("errormessage");
}

// Two keywords, timestamp and time, decode to the same value, while a near miss such as times is
// unknown.
TEST(DeviceVocabulary, LogEntryTimeHasTwoKeywords) {
  expectFromKeyword<LogEntryVariable>({{LogEntryVariable::Timestamp, "timestamp"},
                                       {LogEntryVariable::Timestamp, "time"},
                                       {LogEntryVariable::Message, "message"},
                                       {LogEntryVariable::Level, "level"}});
  expectUnknownKeyword<LogEntryVariable>("times");
}

// Eight threads each decode every device variable and one network sample key. Each thread counts
// mismatches in its own slot of wrong, so no counter is shared, and the counts are checked only
// after every thread has joined.
TEST(DeviceVocabulary, FirstLookupsFromManyThreadsSeeCompleteTables) {
  std::vector<std::thread> threads;
  std::vector<int> wrong(8, 0);
  for (std::size_t t = 0; t < wrong.size(); ++t) {
    threads.emplace_back([t, &wrong] {
      for (const auto& c : kVariables) {
        if (FromString<MobileDeviceVariables>(c.second) != c.first) ++wrong[t];
      }
      if (FromString<NetworkInfoSampleVariable>("interfaces") != NetworkInfoSampleVariable::Interfaces) ++wrong[t];
    });
  }
  for (auto& thread : threads) thread.join();
  for (int count : wrong) EXPECT_EQ(count, 0);
}
