/*
 * Turns the members of a device heartbeat into updates of the MobileDevice model through a table
 * that maps each device variable to a handler. registerHeartbeatHandlers fills the table once, and
 * applyHeartbeatField then looks up one member's variable and runs its handler. Each handler first
 * checks the JSON kind of the value, logs a kind error and leaves the device unchanged on a
 * mismatch, and otherwise stores the value. The result list and log file handlers hand their
 * elements to the Parse overloads for deeper reading. The small read helpers at the end are
 * silent: they copy a value only when it has the expected kind.
 */
#include "json_server/HeartbeatHandlers.h"

#include "json_server/JsonParser.h"
#include "json_server/UnknownHeartBeatValue.h"

#include <Calverin/Logging/LogHelper.h>
#include <Calverin/Logging/LogText.h>

#include <map>
#include <vector>

namespace Calverin {
namespace Json {

namespace {

using V = MobileDeviceVariables;

// The table is a function-local static, so it is built on its first use and registration and
// lookup always share one instance.
std::map<MobileDeviceVariables, FieldHandler>& registry() {
  static std::map<MobileDeviceVariables, FieldHandler> handlers;
  return handlers;
}

// Passes the length so that a key with embedded zero bytes is kept whole rather than cut at the
// first zero.
std::string keyOf(const JsonMember& member) {
  return std::string(member->name.GetString(), member->name.GetStringLength());
}

// Reads the variable again from the member's own key, so the value is stored under the variable
// named in the JSON. An unknown key makes FromString throw std::out_of_range.
V variableOf(const JsonMember& member) { return FromString<MobileDeviceVariables>(keyOf(member)); }

void integerHandler(std::shared_ptr<MobileDevice> device, const JsonMember& member) {
  // The value must be an integer. For example, 3.5 or "42" logs a kind error and stores nothing.
  if (!isInteger(member->value)) return logKindError(keyOf(member), "INT64");
  device->setParameter(variableOf(member), static_cast<std::int64_t>(member->value.GetInt64()));
}

void timeHandler(std::shared_ptr<MobileDevice> device, const JsonMember& member) {
  if (!isInteger(member->value)) return logKindError(keyOf(member), "INT64");
  const std::int64_t value = member->value.GetInt64();
  // Zero and negative times are rejected. For example, -5 logs two warnings, and the device keeps
  // its previous value.
  if (value <= 0) {
    FV_LOG(WARNING) << "The device reports an timevalue of 0! or less";
    FV_LOG(WARNING) << " reported key " << Logging::LogText(keyOf(member)) << " value " << value;
    return;
  }
  // The integer is taken as a count of nanoseconds, so 30000000000 is stored as 30 seconds.
  device->setParameter(variableOf(member), std::chrono::nanoseconds(value));
}

void textHandler(std::shared_ptr<MobileDevice> device, const JsonMember& member) {
  if (!member->value.IsString()) return logKindError(keyOf(member), "STRING");
  device->setParameter(variableOf(member),
                       std::string(member->value.GetString(), member->value.GetStringLength()));
}

void ipv4AddressHandler(std::shared_ptr<MobileDevice> device, const JsonMember& member) {
  if (!member->value.IsString()) return logKindError(keyOf(member), "STRING");
  try {
    // A parse failure is logged and the device keeps its previous address.
    device->setIPv4Address(IPv4Address::FromString(member->value.GetString()));
  } catch (const IPv4Address::ParseError& e) {
    FV_LOG(ERROR) << "Could not parse IP address! " << Logging::LogText(e.what());
  }
}

// The members of these two objects belong to handlers of their own, which the daemon
// does not evaluate yet; they are only checked for their kind.
void objectHandler(std::shared_ptr<MobileDevice>, const JsonMember& member) {
  if (!member->value.IsObject()) return logKindError(keyOf(member), "OBJECT");
  for (auto inner = member->value.MemberBegin(); inner != member->value.MemberEnd(); ++inner) {
    FV_LOG(TRACE) << "Heartbeat =  GH  = : " << Logging::LogText(keyOf(member)) << " member not evaluated: "
                  << Logging::LogText(keyOf(inner));
  }
}

void logFileHandler(std::shared_ptr<MobileDevice> device, const JsonMember& member) {
  // setLogEntries runs even when the value is not an array; it then gets an empty list. Elements
  // that are not objects are skipped.
  std::vector<LogEntry> entries;
  if (member->value.IsArray()) {
    for (const auto& element : member->value.GetArray()) {
      if (!element.IsObject()) {
        logKindError(keyOf(member) + " entry", "OBJECT");
        continue;
      }
      LogEntry entry;
      Parse(element, entry);
      entries.push_back(std::move(entry));
    }
  } else {
    logKindError(keyOf(member), "ARRAY");
  }
  device->setLogEntries(entries);
}

void resultListHandler(std::shared_ptr<MobileDevice> device, const JsonMember& member) {
  if (!member->value.IsArray()) return logKindError(keyOf(member), "ARRAY");
  for (const auto& element : member->value.GetArray()) {
    if (!element.IsObject()) {
      logKindError(keyOf(member) + " entry", "OBJECT");
      continue;
    }
    ScenarioResultObject result;
    Parse(element, result);
    // Each scenario result is handed to the device as soon as it is read, so the objects before a
    // bad element are still applied.
    device->correctResults(result);
  }
}

}  // namespace

void logKindError(const std::string& key, const char* kind) {
  FV_LOG(ERROR) << "JSON-PARSE-ERROR: " << Logging::LogText(key) << " is not an " << kind;
}

void registerHeartbeatHandler(MobileDeviceVariables variable, FieldHandler handler) {
  FV_LOG(TRACE) << "Register JSONHandler: " << ToString(variable);
  // operator[] replaces an earlier handler, so registering the same variable twice leaves a single
  // entry.
  registry()[variable] = std::move(handler);
}

void registerHeartbeatHandlers() {
  registerHeartbeatHandler(V::Capabilities, objectHandler);
  registerHeartbeatHandler(V::NetworkInfo, objectHandler);
  registerHeartbeatHandler(V::DeviceIPv4, ipv4AddressHandler);
  // Shared handlers work for every variable because each handler takes the variable from the
  // member key, not from where it was registered.
  for (V variable : {V::AppVersion, V::Uuid, V::DeviceOs, V::DeviceOsVersion, V::DeviceType, V::DeviceGivenName}) {
    registerHeartbeatHandler(variable, textHandler);
  }
  registerHeartbeatHandler(V::BatteryLevel, integerHandler);
  registerHeartbeatHandler(V::MaxHeartbeatFailCount, integerHandler);
  registerHeartbeatHandler(V::LocalTime, timeHandler);
  registerHeartbeatHandler(V::HeartbeatInterval, timeHandler);
  registerHeartbeatHandler(V::LogFile, logFileHandler);
  registerHeartbeatHandler(V::ResultList, resultListHandler);
}

// Returns 15 after registerHeartbeatHandlers, even if it is called more than once, as long as
// nothing else registers a variable.
std::size_t heartbeatHandlerCount() { return registry().size(); }

void applyHeartbeatField(MobileDeviceVariables variable, std::shared_ptr<MobileDevice> device,
                         const JsonMember& member) {
  const auto& handlers = registry();
  const auto found = handlers.find(variable);
  if (found == handlers.end()) {
    FV_LOG(WARNING) << "Unknown parameter: " << Logging::LogText(keyOf(member));
    return;
  }
  try {
    // Only UnknownHeartBeatValue is caught here; std::out_of_range from variableOf and any other
    // exception reach the caller.
    found->second(std::move(device), member);
  } catch (const UnknownHeartBeatValue&) {
    FV_LOG(WARNING) << "Unknown parameter: " << Logging::LogText(keyOf(member));
  }
}

bool isInteger(const rapidjson::Value& value) { return value.IsInt64(); }

void readInt64IfInteger(const rapidjson::Value& value, std::int64_t& destination) {
  if (isInteger(value)) destination = value.GetInt64();
}

void readBoolean(const rapidjson::Value& value, bool& destination) {
  if (value.IsBool()) {
    destination = value.GetBool();
  } else if (isInteger(value) && (value.GetInt64() == 0 || value.GetInt64() == 1)) {
    destination = value.GetInt64() == 1;
  }
}

void readInt32(const rapidjson::Value& value, std::int32_t& destination) {
  // A value outside the int32 range is narrowed by the cast rather than rejected.
  if (isInteger(value)) destination = static_cast<std::int32_t>(value.GetInt64());
}

void readInt64(const rapidjson::Value& value, std::int64_t& destination) { readInt64IfInteger(value, destination); }

void readString(const rapidjson::Value& value, std::string& destination) {
  if (value.IsString()) destination.assign(value.GetString(), value.GetStringLength());
}

JsonMember findMember(const rapidjson::Value& object, const char* name) {
  // Returns MemberEnd for an absent name, so callers must compare against it before dereferencing.
  return object.FindMember(name);
}

}  // namespace Json
}  // namespace Calverin
