#include "json_server/JsonParser.h"

#include "json_server/DeviceVocabulary.h"
#include "json_server/HeartbeatHandlers.h"
#include "json_server/NetworkInfoParser.h"

#include <cstring>
#include <memory>

namespace Calverin {

namespace {

using Json::readInt32;
using Json::readInt64;
using Json::readString;

std::string keyOf(const rapidjson::Value::ConstMemberIterator& member) {
  return std::string(member->name.GetString(), member->name.GetStringLength());
}

void readIntegers(const rapidjson::Value& value, std::vector<std::int64_t>& destination) {
  if (!value.IsArray()) return;
  for (const auto& element : value.GetArray()) {
    if (Json::isInteger(element)) destination.push_back(element.GetInt64());
  }
}

void readSnapshot(const rapidjson::Value& value, HTTPSnapshotResult& s) {
  const std::pair<const char*, std::int64_t*> fields[] = {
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
  for (const auto& field : fields) {
    const auto member = value.FindMember(field.first);
    if (member != value.MemberEnd()) readInt64(member->value, *field.second);
  }
  const auto latency = value.FindMember("latency");
  if (latency == value.MemberEnd() || !latency->value.IsObject()) return;
  const std::pair<const char*, std::int64_t*> latencyFields[] = {
      {"count", &s.latencyCount}, {"invalid", &s.latencyInvalid}, {"avg", &s.latencyAvg},
      {"min", &s.latencyMin},     {"max", &s.latencyMax},         {"jitter", &s.latencyJitter},
  };
  for (const auto& field : latencyFields) {
    const auto member = latency->value.FindMember(field.first);
    if (member != latency->value.MemberEnd()) readInt64(member->value, *field.second);
  }
}

void readFlow(const rapidjson::Value& value, ResultObject& flow) {
  for (auto member = value.MemberBegin(); member != value.MemberEnd(); ++member) {
    const std::string key = keyOf(member);
    if (key == "id") readInt64(member->value, flow.id);
    else if (key == "timestamparray") readIntegers(member->value, flow.timestampArray);
    else if (key == "packetcountarray") readIntegers(member->value, flow.packetCountArray);
    else if (key == "bytecountarray") readIntegers(member->value, flow.byteCountArray);
    else if (key == "timestampfirst") readInt64(member->value, flow.timestampFirst);
    else if (key == "timestamplast") readInt64(member->value, flow.timestampLast);
    else if (key == "snapshots" && member->value.IsArray()) {
      for (const auto& element : member->value.GetArray()) {
        if (!element.IsObject()) continue;
        HTTPSnapshotResult snapshot;
        readSnapshot(element, snapshot);
        flow.snapshots.push_back(snapshot);
      }
    }
  }
}

void readMonitor(const rapidjson::Value& value, ScenarioResultObject& result) {
  std::int64_t id = 0;
  const auto idMember = value.FindMember("id");
  if (idMember != value.MemberEnd()) readInt64(idMember->value, id);
  auto& set = result.monitors[id];
  const auto samples = value.FindMember("monitorresult");
  if (samples == value.MemberEnd() || !samples->value.IsArray()) return;
  Json::parseNetworkInfoSamples(samples->value, set);
}

}  // namespace

void Parse(const rapidjson::Value& value, LogEntry& entry) {
  for (auto member = value.MemberBegin(); member != value.MemberEnd(); ++member) {
    switch (FromString<LogEntryVariable>(keyOf(member))) {
      case LogEntryVariable::Timestamp: readInt32(member->value, entry.timestamp); break;
      case LogEntryVariable::Message: readString(member->value, entry.message); break;
      case LogEntryVariable::Level: readString(member->value, entry.level); break;
    }
  }
}

void Parse(const rapidjson::Value& value, ScenarioResultObject& result) {
  for (auto member = value.MemberBegin(); member != value.MemberEnd(); ++member) {
    const std::string key = keyOf(member);
    if (key == "scenarioid") {
      readInt32(member->value, result.scenarioId);
    } else if (key == "flows" && member->value.IsArray()) {
      for (const auto& element : member->value.GetArray()) {
        if (!element.IsObject()) continue;
        ResultObject flow;
        readFlow(element, flow);
        result.flows[flow.id] = std::move(flow);
      }
    } else if (key == "monitors" && member->value.IsArray()) {
      for (const auto& element : member->value.GetArray()) {
        if (element.IsObject()) readMonitor(element, result);
      }
    }
  }
}

}  // namespace Calverin
