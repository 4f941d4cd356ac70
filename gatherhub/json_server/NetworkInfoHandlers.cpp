/*
 * Applies the members of a heartbeat's "networkinfo" object to a device through handlers kept in
 * one function-local map, keyed by the member's variable. registerNetworkInfoHandlers fills the
 * map, and applyNetworkInfo looks up each key in it, so registration has to come first; until then
 * every key is logged as having no handler. The interfaces handler finds or creates the device's
 * record for each named element and parses the element into it. The SSID and BSSID handlers set
 * their value on the first Wi-Fi record, or on a placeholder created for them. Records are shared
 * pointers to const, so every change is a copy that replaces the original.
 */
#include "json_server/NetworkInfoHandlers.h"

#include <Calverin/Logging/LogText.h>
#include "json_server/NetworkInfoParser.h"

#include <Calverin/Logging/LogHelper.h>

#include <map>
#include <stdexcept>

namespace Calverin {
namespace Json {

namespace {

using N = MobileDeviceNetworkInfoVariable;

// A function-local static is built on first use, so registrations and lookups made from other
// translation units during start-up find the same map.
std::map<MobileDeviceNetworkInfoVariable, FieldHandler>& registry() {
  static std::map<MobileDeviceNetworkInfoVariable, FieldHandler> handlers;
  return handlers;
}

// The first "name" that is a string; unknown keys and a "name" of another kind are logged.
std::string interfaceName(const rapidjson::Value& element) {
  // An unknown key is logged and skipped, so a valid "name" after it still counts; an element with
  // no string "name" yields the empty string, which is then looked up as a name like any other.
  for (auto member = element.MemberBegin(); member != element.MemberEnd(); ++member) {
    N variable;
    try {
      variable = FromString<N>(memberKey(member));
    } catch (const std::out_of_range&) {
      FV_LOG(ERROR) << "Unknown Interface value: " << Logging::LogText(memberKey(member));
      continue;
    }
    if (variable != N::Name) continue;
    if (member->value.IsString()) return stringText(member->value);
    // The search goes on, so a later "name" member that is a string is still found.
    logKindError("name", "STRING");
  }
  return std::string();
}

// Records in the list never change: the update is made on a copy that takes its place.
template <typename Change>
void update(MobileDevice& device, const std::shared_ptr<const NetworkInterface>& record, Change change) {
  // Holders of the old pointer keep seeing its old values; only the list entry is swapped for the
  // changed copy.
  auto updated = std::make_shared<NetworkInterface>(*record);
  change(*updated);
  device.replaceNetworkInterface(record, std::move(updated));
}

void interfacesHandler(std::shared_ptr<MobileDevice> device, const JsonMember& member) {
  // A non-array value is logged and the whole member is ignored.
  if (!member->value.IsArray()) return logKindError(memberKey(member), "ARRAY");
  for (const auto& element : member->value.GetArray()) {
    if (!element.IsObject()) {
      logKindError("interfaces entry", "OBJECT");
      continue;
    }
    const std::string name = interfaceName(element);
    // Skipped before the lookup, so no record is ever created for it.
    if (name == "lo") continue;  // the loopback interface is never recorded
    const auto record = findOrCreateInterface(*device, name);
    // Null when the device already holds as many records as it may keep; the element is dropped.
    if (!record) continue;
    // Parse sets only the fields this element carries, so the copy keeps the record's other
    // earlier values.
    update(*device, record, [&element](NetworkInterface& r) { Parse(element, r); });
  }
}

void ssidHandler(std::shared_ptr<MobileDevice> device, const JsonMember& member) {
  if (!member->value.IsString()) return logKindError(memberKey(member), "STRING");
  const std::string ssid = stringText(member->value);
  // An empty SSID neither creates a placeholder nor clears the SSID already stored.
  if (ssid.empty()) return;
  const auto record = findOrCreateWifiInterface(*device);
  if (record) update(*device, record, [&ssid](NetworkInterface& r) { r.ssid = ssid; });
}

void bssidHandler(std::shared_ptr<MobileDevice> device, const JsonMember& member) {
  if (!member->value.IsString()) return logKindError(memberKey(member), "STRING");
  const std::string bssid = stringText(member->value);
  // An empty or all-zero BSSID is ignored in the same way.
  if (bssid.empty() || bssid == "00:00:00:00:00:00") return;
  const auto record = findOrCreateWifiInterface(*device);
  if (record) update(*device, record, [&bssid](NetworkInterface& r) { r.bssid = bssid; });
}

}  // namespace

void registerNetworkInfoHandler(MobileDeviceNetworkInfoVariable variable, FieldHandler handler) {
  FV_LOG(TRACE) << "Register JSONNetworkInfoHandler: " << ToString(variable);
  // operator[] overwrites, so a later registration for the same variable replaces the earlier
  // handler.
  registry()[variable] = std::move(handler);
}

void registerNetworkInfoHandlers() {
  registerNetworkInfoHandler(N::Interfaces, interfacesHandler);
  registerNetworkInfoHandler(N::Ssid, ssidHandler);
  registerNetworkInfoHandler(N::Bssid, bssidHandler);
}

void applyNetworkInfo(const std::string& key, std::shared_ptr<MobileDevice> device, const JsonMember& member) {
  try {
    const auto& handlers = registry();
    // FromString throws on a keyword it does not know; the catch below logs that as an unknown
    // key.
    const auto found = handlers.find(FromString<N>(key));
    if (found == handlers.end()) {
      FV_LOG(WARNING) << "No handler found for networkInfo: " << Logging::LogText(key) << "--> skipping";
      return;
    }
    found->second(std::move(device), member);
  } catch (...) {
    // catch (...) also takes exceptions thrown by the handler itself, which are logged with this
    // same message.
    FV_LOG(WARNING) << "Unknown networkInfo: " << Logging::LogText(key) << "--> skipping";
  }
}

std::shared_ptr<const NetworkInterface> findOrCreateInterface(MobileDevice& device, const std::string& name) {
  // Records are matched by exact name. The factory gives a record with only the name set and every
  // other field defaulted.
  return device.findOrAddNetworkInterface([&name](const NetworkInterface& r) { return r.name == name; },
                                          [&name] {
                                            NetworkInterface record;
                                            record.name = name;
                                            return record;
                                          });
}

std::shared_ptr<const NetworkInterface> findOrCreateWifiInterface(MobileDevice& device) {
  // Matches by type, not by name, so a Wi-Fi interface already reported in "interfaces" receives
  // the SSID and BSSID. Only without one is a placeholder added, with a fixed name and a display
  // name asking for an update.
  return device.findOrAddNetworkInterface([](const NetworkInterface& r) { return r.type == InterfaceType::Wifi; },
                                          [] {
                                            NetworkInterface placeholder;
                                            placeholder.name = "pseudo_wifi0";
                                            placeholder.displayName = "Your wandrel is outdated, please update";
                                            placeholder.type = InterfaceType::Wifi;
                                            return placeholder;
                                          });
}

}  // namespace Json
}  // namespace Calverin
