/*
 * Maps each keyword of a heartbeat's "capabilities" object to a handler that sets flags on the
 * MobileDevice. registerCapabilityHandlers fills one process-wide registry, and it must run before
 * applyCapability, which looks a key up and runs its handler. Flag handlers read their value
 * through checkBooleanCapability. The "latency" and "monitor" handlers walk nested members, and an
 * unknown nested keyword throws out of FromString; applyCapability catches that throw and logs it
 * as an unknown capability.
 */
#include "json_server/CapabilityHandlers.h"

#include <Calverin/Logging/LogText.h>

#include <Calverin/Logging/LogHelper.h>

#include <map>
#include <stdexcept>

namespace Calverin {
namespace Json {

namespace {

using C = MobileDeviceCapability;

// This is a function-local static: it is built on first use and shared by registration and lookup.
std::map<MobileDeviceCapability, FieldHandler>& registry() {
  static std::map<MobileDeviceCapability, FieldHandler> handlers;
  return handlers;
}

// When the member is not a usable boolean, the flag keeps its earlier value.
void setFlag(MobileDevice& device, const JsonMember& member, bool DeviceCapabilities::*flag) {
  bool value = false;
  if (checkBooleanCapability(member, value)) device.setCapability(flag, value);
}

// The flag is a template parameter, so each instantiation is a plain function that fits
// FieldHandler without capturing anything.
template <bool DeviceCapabilities::*Flag>
void flagHandler(std::shared_ptr<MobileDevice> device, const JsonMember& member) {
  setFlag(*device, member, Flag);
}

// Registering this no-op keeps these keywords out of the "No handler found" warning.
void ignoredCapabilityHandler(std::shared_ptr<MobileDevice>, const JsonMember&) {}

// Every report of IPv6 support asks the device for its interfaces and their addresses.
void ipv6CapabilityHandler(std::shared_ptr<MobileDevice> device, const JsonMember& member) {
  bool value = false;
  if (!checkBooleanCapability(member, value)) return;
  device->setCapability(&DeviceCapabilities::ipv6, value);
  // Only a true value asks for network info; a false value just clears the flag.
  if (value) device->requestNetworkInfo();
}

void triggerKinds(MobileDevice& device, const JsonMember& member) {
  // When the member is not an array, this logs the error and leaves every flag unchanged.
  if (!member->value.IsArray()) return logKindError(memberKey(member), "ARRAY");
  for (const auto& element : member->value.GetArray()) {
    if (!element.IsString()) {
      // A non-string entry is skipped, and the entries after it are still read.
      logKindError("trigger entry", "STRING");
      continue;
    }
    // An unknown kind ends the capability: the caller logs it.
    switch (FromString<LatencyTriggerKind>(stringText(element))) {
      case LatencyTriggerKind::Average: device.setCapability(&DeviceCapabilities::latencyBasic, true); break;
      case LatencyTriggerKind::Distribution:
        device.setCapability(&DeviceCapabilities::latencyDistribution, true);
        break;
      // "none" clears only latencyBasic, and entries apply in order: ["average","none"] ends
      // false, ["none","average"] ends true. A distribution flag set earlier stays set.
      case LatencyTriggerKind::None: device.setCapability(&DeviceCapabilities::latencyBasic, false); break;
    }
  }
}

// An unknown key ends these two: the caller logs the capability as unknown.
void latencyCapabilityHandler(std::shared_ptr<MobileDevice> device, const JsonMember& member) {
  if (!member->value.IsObject()) return logKindError(memberKey(member), "OBJECT");
  for (auto inner = member->value.MemberBegin(); inner != member->value.MemberEnd(); ++inner) {
    switch (FromString<LatencyCapabilityVariable>(memberKey(inner))) {
      case LatencyCapabilityVariable::Trigger: triggerKinds(*device, inner); break;
      // The "stream" value goes through the same boolean check as the top-level flags.
      case LatencyCapabilityVariable::Stream: setFlag(*device, inner, &DeviceCapabilities::latencyTaggedStream); break;
    }
  }
}

void monitorCapabilityHandler(std::shared_ptr<MobileDevice> device, const JsonMember& member) {
  if (!member->value.IsObject()) return logKindError(memberKey(member), "OBJECT");
  for (auto inner = member->value.MemberBegin(); inner != member->value.MemberEnd(); ++inner) {
    // Only this one inner keyword sets a flag; any other throws inside FromString and abandons the
    // remaining inner members.
    if (FromString<MonitorCapabilityVariable>(memberKey(inner)) == MonitorCapabilityVariable::NetworkInfo) {
      setFlag(*device, inner, &DeviceCapabilities::networkInfoMonitor);
    }
  }
}

}  // namespace

bool checkBooleanCapability(const JsonMember& member, bool& value) {
  if (member->value.IsBool()) {
    value = member->value.GetBool();
    return true;
  }
  FV_LOG(WARNING) << "JSON-PARSE-ERROR: " << Logging::LogText(memberKey(member)) << " is not a BOOL";
  // After the warning, an integer 0 or 1 is still accepted. A value such as 2 or the string "true"
  // falls through to the error and returns false.
  if (isInteger(member->value) && (member->value.GetInt64() == 0 || member->value.GetInt64() == 1)) {
    value = member->value.GetInt64() == 1;
    return true;
  }
  FV_LOG(ERROR) << "JSON-PARSE-ERROR: " << Logging::LogText(memberKey(member)) << " cannot be parsed as a BOOL";
  return false;
}

void registerCapabilityHandler(MobileDeviceCapability capability, FieldHandler handler) {
  FV_LOG(TRACE) << "Register JSONCapabilityHandler: " << ToString(capability);
  // operator[] overwrites, so the last registration for a capability wins.
  registry()[capability] = std::move(handler);
}

void registerCapabilityHandlers() {
  registerCapabilityHandler(C::IPv4, flagHandler<&DeviceCapabilities::ipv4>);
  // The registered keywords total eleven: five set flags and these six ignore their value.
  for (C ignored : {C::StreamV4, C::TriggerV4, C::TcpV4}) registerCapabilityHandler(ignored, ignoredCapabilityHandler);
  registerCapabilityHandler(C::IPv6, ipv6CapabilityHandler);
  for (C ignored : {C::StreamV6, C::TriggerV6, C::TcpV6}) registerCapabilityHandler(ignored, ignoredCapabilityHandler);
  registerCapabilityHandler(C::Latency, latencyCapabilityHandler);
  registerCapabilityHandler(C::TcpRestart, flagHandler<&DeviceCapabilities::tcpRestart>);
  registerCapabilityHandler(C::Monitor, monitorCapabilityHandler);
}

void applyCapability(const std::string& key, std::shared_ptr<MobileDevice> device, const JsonMember& member) {
  try {
    const auto& handlers = registry();
    // FromString throws std::out_of_range for an unknown keyword, which lands in the catch below.
    // A known keyword without a handler reaches the end() branch instead.
    const auto found = handlers.find(FromString<C>(key));
    if (found == handlers.end()) {
      FV_LOG(WARNING) << "No handler found for capability: " << Logging::LogText(key) << "-->Skipping";
      return;
    }
    found->second(std::move(device), member);
  } catch (...) {
    FV_LOG(WARNING) << "Unknown capability: " << Logging::LogText(key) << " -->Skipping";
  }
}

}  // namespace Json
}  // namespace Calverin
