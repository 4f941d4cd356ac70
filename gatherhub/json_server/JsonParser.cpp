/*
 * Reads the objects of a device's result list, and its log entries, into the model types. A
 * ScenarioResultObject holds flows and monitors keyed by their ids. Each flow is filled from
 * integer arrays, snapshots, latency records and a histogram, and each monitor set may hold
 * network info samples. Members with an unknown key or the wrong kind are logged and skipped, so
 * the field keeps its earlier value. Absent members are never an error.
 */
#include "json_server/JsonParser.h"

#include "json_server/DeviceVocabulary.h"
#include "json_server/HeartbeatHandlers.h"
#include <Calverin/Logging/LogText.h>
#include "json_server/NetworkInfoParser.h"

#include <Calverin/Logging/LogHelper.h>

#include <stdexcept>
#include <utility>

namespace Calverin {

namespace {

using Json::logKindError;
using Json::memberKey;
using Json::readInt32;
using Json::readInt64;
using Json::readString;

using Int64Field = std::pair<const char*, std::int64_t*>;

// Reads each listed member that is present; an absent one keeps the field's value.
template <std::size_t N>
void readFields(const rapidjson::Value& object, const Int64Field (&fields)[N]) {
  // The array size N comes from the template argument, so each caller lists its fields in a local
  // array without counting them.
  for (const auto& field : fields) {
    const auto member = object.FindMember(field.first);
    if (member == object.MemberEnd()) continue;
    // A present member of the wrong kind is logged under the field's name, and the field stays
    // unchanged.
    if (Json::isInteger(member->value)) *field.second = member->value.GetInt64();
    else logKindError(field.first, "INT64");
  }
}

bool isArray(const Json::JsonMember& member) {
  if (member->value.IsArray()) return true;
  logKindError(memberKey(member), "ARRAY");
  return false;
}

bool isObjectElement(const rapidjson::Value& element, const char* arrayKey) {
  if (element.IsObject()) return true;
  logKindError(std::string(arrayKey) + " entry", "OBJECT");
  return false;
}

// These overloads take the member, not just its value, so they can log the key on a wrong kind.
// The Json:: versions used elsewhere in this file stay silent.
void readString(const Json::JsonMember& member, std::string& destination) {
  if (member->value.IsString()) destination = Json::stringText(member->value);
  else logKindError(memberKey(member), "STRING");
}

void readInt32(const Json::JsonMember& member, std::int32_t& destination) {
  if (Json::isInteger(member->value)) destination = static_cast<std::int32_t>(member->value.GetInt64());
  else logKindError(memberKey(member), "INT64");
}

bool hasAny(const rapidjson::Value& object, std::initializer_list<const char*> names) {
  for (const char* name : names) {
    if (object.HasMember(name)) return true;
  }
  return false;
}

// Looks the key up in the table of E; false for a key the table does not know.
template <typename E>
bool lookUp(const std::string& key, E& variable) {
  // Turns the throwing table lookup into a boolean, so one unknown key skips only its member
  // rather than ending the whole parse.
  try {
    variable = FromString<E>(key);
    return true;
  } catch (const std::out_of_range&) {
    return false;
  }
}

void readSnapshot(const rapidjson::Value& value, ResultSnapshot& s) {
  const Int64Field fields[] = {
      {"timestamp", &s.timestamp},
      {"interval_duration", &s.intervalDuration},
      {"sessions_started", &s.sessionsStarted},
      {"sessions_errored", &s.sessionsErrored},
      {"sessions_finished", &s.sessionsFinished},
      {"tx_timestamp_first", &s.txTimestampFirst},
      {"tx_timestamp_last", &s.txTimestampLast},
      {"rx_timestamp_first", &s.rxTimestampFirst},
      {"rx_timestamp_last", &s.rxTimestampLast},
      {"tx_header_bytes", &s.txHeaderBytes},
      {"tx_payload_bytes", &s.txPayloadBytes},
      {"rx_header_bytes", &s.rxHeaderBytes},
      {"rx_payload_bytes", &s.rxPayloadBytes},
  };
  readFields(value, fields);
  const auto latency = value.FindMember("latency");
  // A snapshot without "latency" keeps the default values of its latency fields.
  if (latency == value.MemberEnd()) return;
  if (!latency->value.IsObject()) return logKindError("latency", "OBJECT");
  const Int64Field latencyFields[] = {
      {"count", &s.latencyCount}, {"invalid", &s.latencyInvalid}, {"avg", &s.latencyAvg},
      {"min", &s.latencyMin},     {"max", &s.latencyMax},         {"jitter", &s.latencyJitter},
  };
  readFields(latency->value, latencyFields);
}

}  // namespace

void Parse(const rapidjson::Value& value, LogEntry& entry) {
  for (auto member = value.MemberBegin(); member != value.MemberEnd(); ++member) {
    // An unknown key makes FromString throw std::out_of_range. This loop does not catch it, unlike
    // the parsers below, which use lookUp.
    switch (FromString<LogEntryVariable>(memberKey(member))) {
      // A timestamp that is not an integer is ignored without a log and keeps its earlier value.
      case LogEntryVariable::Timestamp: Json::readInt32(member->value, entry.timestamp); break;
      case LogEntryVariable::Message: Json::readString(member->value, entry.message); break;
      case LogEntryVariable::Level: Json::readString(member->value, entry.level); break;
    }
  }
}

void Parse(const rapidjson::Value& value, std::vector<std::int64_t>& integers) {
  if (!value.IsArray()) return;
  for (const auto& element : value.GetArray()) {
    // Appends without clearing. Non-integers are logged and dropped, so [1, "x", 3] adds 1 and 3.
    if (Json::isInteger(element)) integers.push_back(element.GetInt64());
    else logKindError("array entry", "INT64");
  }
}

void Parse(const rapidjson::Value& value, std::vector<ResultSnapshot>& snapshots) {
  if (!value.IsArray()) return;
  for (const auto& element : value.GetArray()) {
    if (!isObjectElement(element, "snapshots")) continue;
    // An object with none of these keys is not taken as a snapshot. For example, an object holding
    // only "timestamp" is skipped with a warning.
    if (!hasAny(element, {"sessions_started", "tx_header_bytes", "tx_payload_bytes", "rx_header_bytes",
                          "rx_payload_bytes"})) {
      FV_LOG(WARNING) << "Unknown snapshot type!";
      continue;
    }
    ResultSnapshot snapshot;
    readSnapshot(element, snapshot);
    FV_LOG(INFO) << "Created snapshot: Tx " << snapshot.txPayloadBytes + snapshot.txHeaderBytes << ", "
                 << "Rx" << snapshot.rxPayloadBytes + snapshot.rxHeaderBytes;
    snapshots.push_back(snapshot);
  }
}

void Parse(const rapidjson::Value& value, std::vector<LatencyResult>& latencies) {
  if (!value.IsArray()) return;
  for (const auto& element : value.GetArray()) {
    if (!isObjectElement(element, "latencyarray")) continue;
    LatencyResult latency;
    const Int64Field fields[] = {{"latencymin", &latency.minimum}, {"latencyavg", &latency.average},
                                 {"latencymax", &latency.maximum}, {"jitter", &latency.jitter},
                                 {"invalid", &latency.invalid}};
    readFields(element, fields);
    // Every object element is appended, even one with none of the listed keys, which then carries
    // default values.
    latencies.push_back(latency);
  }
}

void Parse(const rapidjson::Value& value, LatencyHistogram& histogram) {
  if (!value.IsObject()) {
    FV_LOG(ERROR) << "Expecting object, got something else";
    return;
  }
  const Int64Field fields[] = {{"below_count", &histogram.belowCount}, {"above_count", &histogram.aboveCount}};
  readFields(value, fields);
  const auto buckets = value.FindMember("buckets");
  // A non-array "buckets" is logged by isArray; the bucket values are appended to the histogram's
  // buckets.
  if (buckets != value.MemberEnd() && isArray(buckets)) Parse(buckets->value, histogram.buckets);
}

void Parse(const rapidjson::Value& value, ResultObject& flow) {
  for (auto member = value.MemberBegin(); member != value.MemberEnd(); ++member) {
    const std::string key = memberKey(member);
    ResultVariable variable;
    if (!lookUp(key, variable)) {
      FV_LOG(WARNING) << "Unknown result-parameter: " << Logging::LogText(key);
      continue;
    }
    FV_LOG(INFO) << "Parsing key " << Logging::LogText(key);
    const rapidjson::Value& v = member->value;
    switch (variable) {
      case ResultVariable::Id: readInt32(member, flow.id); break;
      case ResultVariable::Status: readString(member, flow.status); break;
      case ResultVariable::ErrorMsg: readString(member, flow.errorMessage); break;
      case ResultVariable::TimestampArray: if (isArray(member)) Parse(v, flow.timestampArray); break;
      case ResultVariable::PacketCountArray: if (isArray(member)) Parse(v, flow.packetCountArray); break;
      case ResultVariable::ByteCountArray: if (isArray(member)) Parse(v, flow.byteCountArray); break;
      case ResultVariable::FrameSizeMinArray: if (isArray(member)) Parse(v, flow.frameSizeMinArray); break;
      case ResultVariable::FrameSizeMaxArray: if (isArray(member)) Parse(v, flow.frameSizeMaxArray); break;
      // These two use the silent Json::readInt64, so a timestamp of the wrong kind leaves no log.
      case ResultVariable::TimestampFirst: readInt64(v, flow.timestampFirst); break;
      case ResultVariable::TimestampLast: readInt64(v, flow.timestampLast); break;
      case ResultVariable::LatencyArray: if (isArray(member)) Parse(v, flow.latencies); break;
      case ResultVariable::Snapshots: if (isArray(member)) Parse(v, flow.snapshots); break;
      // No kind check is made here, because the histogram Parse logs a non-object value itself.
      case ResultVariable::Histogram: Parse(v, flow.histogram); break;
      // These keys belong to the scenario level and are ignored inside a flow.
      case ResultVariable::ScenarioId:
      case ResultVariable::Timestamp:
      case ResultVariable::Flows:
      case ResultVariable::Monitors: break;
    }
  }
}

void Parse(const rapidjson::Value& value, MonitorResultSet& set) {
  for (auto member = value.MemberBegin(); member != value.MemberEnd(); ++member) {
    const std::string key = memberKey(member);
    MonitorResultVariable variable;
    if (!lookUp(key, variable)) {
      FV_LOG(CRITICAL) << "Unknown ResultVariable: " << Logging::LogText(key);
      continue;
    }
    switch (variable) {
      case MonitorResultVariable::Id: readInt32(member, set.id); break;
      case MonitorResultVariable::Type: readString(member, set.type); break;
      case MonitorResultVariable::MonitorResult:
        // Depends on member order: samples are read only if "type" came earlier in the object. If
        // the result member comes first, it is skipped while the type is still empty.
        if (set.type == "networkinfo") Json::parseNetworkInfoSamples(member->value, set);
        break;
    }
  }
}

void Parse(const rapidjson::Value& value, ScenarioResultObject& result) {
  for (auto member = value.MemberBegin(); member != value.MemberEnd(); ++member) {
    const std::string key = memberKey(member);
    ResultVariable variable;
    if (!lookUp(key, variable)) {
      FV_LOG(CRITICAL) << "Unknown ResultVariable: " << Logging::LogText(key);
      continue;
    }
    if (variable == ResultVariable::ScenarioId) {
      // The scenario-level "timestamp" key is looked up successfully but is not read.
      readInt32(member, result.scenarioId);
    } else if (variable == ResultVariable::Flows && isArray(member)) {
      for (const auto& element : member->value.GetArray()) {
        if (!isObjectElement(element, "flows")) continue;
        ResultObject flow;
        Parse(element, flow);
        // Flows are keyed by their id, so a later flow with the same id replaces an earlier one.
        // Flows without an "id" member share the default id, so only the last of them is kept.
        result.flows[flow.id] = std::move(flow);
      }
    } else if (variable == ResultVariable::Monitors && isArray(member)) {
      for (const auto& element : member->value.GetArray()) {
        if (!isObjectElement(element, "monitors")) continue;
        MonitorResultSet set;
        Parse(element, set);
        // Monitor sets are keyed the same way; a later set with an equal id replaces the earlier
        // one.
        result.monitors[set.id] = std::move(set);
      }
    }
  }
}

}  // namespace Calverin
