/*
 * Keeps what the hub knows about one mobile device: its reported info, its heartbeat settings, its
 * capabilities, its network interfaces, its log entries and its scenario results, all guarded by
 * one state mutex. Setters are chosen by the value's type and abort on a parameter that does not
 * belong to that type. Getters return copies taken under the lock. An app version of 2.12.90 or
 * later makes the hub queue its own GatherhubInfo for the device once the state lock is released.
 */
#include "MobileDeviceImpl.h"

#include <Calverin/BuildInfo.h>
#include <Calverin/Logging/LogHelper.h>
#include <Calverin/OSSupport.h>

#include <Calverin/Logging/LogText.h>

#include <cstdlib>
#include <sstream>
#include <utility>

namespace Calverin {

namespace {

// Values outside 1..25 are logged as an unknown parameter, any others as a type mismatch; both
// cases abort.
[[noreturn]] void wrongParameter(MobileDeviceVariables variable) {
  const auto value = static_cast<std::int32_t>(variable);
  FV_LOG(CRITICAL) << (value < 1 || value > 25 ? "Unknown Mobile device parameter"
                                               : "Wrong parameter value type for Mobile Device parameter");
  std::abort();
}

// Like strtol in base 10 on the part: white space and a sign, digits up to the first other byte.
std::int32_t versionPart(const std::string& part) {
  return static_cast<std::int32_t>(std::strtol(part.c_str(), nullptr, 10));
}

std::array<std::int32_t, 4> splitVersion(const std::string& text) {
  std::array<std::int32_t, 4> parts{{0, 0, 0, 0}};
  std::size_t begin = 0;
  for (int i = 0; i < 4; ++i) {
    if (begin > text.size()) break;
    const auto dot = i < 3 ? text.find('.', begin) : std::string::npos;
    parts[i] = versionPart(text.substr(begin, dot == std::string::npos ? std::string::npos : dot - begin));
    if (dot == std::string::npos) break;
    begin = dot + 1;
  }
  return parts;
}

}  // namespace

bool isAppVersionAtLeast(const std::array<std::int32_t, 4>& v) {
  if (v[0] != 2) return v[0] > 2;
  if (v[1] != 12) return v[1] > 12;
  if (v[2] != 90) return v[2] > 90;
  return v[3] >= 0;
}

MobileDevice::Impl::Impl(std::string id) : uuid(std::move(id)) { info.uuid = uuid; }

MobileDevice::MobileDevice(std::string uuid) : impl(new Impl(std::move(uuid))) {}
MobileDevice::~MobileDevice() = default;

const std::string& MobileDevice::getUuid() const { return impl->uuid; }

void MobileDevice::setParameter(MobileDeviceVariables variable, std::int64_t value) {
  std::lock_guard<std::mutex> lock(impl->stateMutex);
  switch (variable) {
    case MobileDeviceVariables::MaxHeartbeatFailCount:
      // The fail count is stored, and HeartbeatCount values are accepted but ignored.
      impl->settings.maxFailCount = value;
      // A round trip armed by the same message no longer stands for a quick answer.
      impl->samplePending = false;
      return;
    case MobileDeviceVariables::HeartbeatCount:
      return;
    case MobileDeviceVariables::BatteryLevel:
      impl->info.batteryLevel = value;
      return;
    default:
      wrongParameter(variable);
  }
}

void MobileDevice::setParameter(MobileDeviceVariables variable, const std::string& value) {
  bool queueInfo = false;
  {
    std::lock_guard<std::mutex> lock(impl->stateMutex);
    switch (variable) {
      // These string parameters are accepted and ignored.
      case MobileDeviceVariables::Uuid:
      case MobileDeviceVariables::LogFile:
      case MobileDeviceVariables::GatherhubInfo:
        return;
      case MobileDeviceVariables::AppVersion:
        impl->info.appVersion = value;
        impl->info.appVersionParts = splitVersion(value);
        queueInfo = isAppVersionAtLeast(impl->info.appVersionParts);
        break;
      case MobileDeviceVariables::DeviceOs:
        impl->info.osType = parseOsType(value);
        break;
      case MobileDeviceVariables::DeviceOsVersion:
        impl->info.osVersion = value;
        break;
      case MobileDeviceVariables::DeviceGivenName:
        impl->info.givenName = value;
        break;
      case MobileDeviceVariables::DeviceType:
        impl->info.deviceType = value;
        break;
      default:
        wrongParameter(variable);
    }
  }
  // Queued after the state lock is released, because enqueue takes the command mutex and the two
  // are never held together.
  if (queueInfo) {
    impl->enqueue(Command::Make<GatherhubInfo>(CommandType::Set, MobileDeviceVariables::GatherhubInfo,
                                               GatherhubInfo{versionString(), kHeartbeatVersion}));
  }
}

void MobileDevice::setIPv4Address(const IPv4Address& address) {
  std::lock_guard<std::mutex> lock(impl->stateMutex);
  impl->settings.ipv4Address = address;
}

void MobileDevice::setLogEntries(const std::vector<LogEntry>& entries) {
  std::lock_guard<std::mutex> lock(impl->stateMutex);
  impl->logEntries = entries;
}

DeviceInfo MobileDevice::deviceInfo() const {
  std::lock_guard<std::mutex> lock(impl->stateMutex);
  return impl->info;
}

HeartbeatSettings MobileDevice::heartbeatSettings() const {
  std::lock_guard<std::mutex> lock(impl->stateMutex);
  return impl->settings;
}

HeartbeatRecord MobileDevice::heartbeatRecord() const {
  std::lock_guard<std::mutex> lock(impl->stateMutex);
  return impl->heartbeat;
}

DeviceCapabilities MobileDevice::capabilities() const {
  std::lock_guard<std::mutex> lock(impl->stateMutex);
  return impl->capabilities;
}

// flag is a pointer to one bool member of DeviceCapabilities, so one setter serves every
// capability.
void MobileDevice::setCapability(bool DeviceCapabilities::*flag, bool value) {
  std::lock_guard<std::mutex> lock(impl->stateMutex);
  impl->capabilities.*flag = value;
}

NetworkInterfaceList MobileDevice::networkInfo() const {
  std::lock_guard<std::mutex> lock(impl->stateMutex);
  return impl->settings.networkInfo;
}

// Both callbacks run under the state mutex, so they must not call back into this device's locking
// methods. Once kMaxNetworkInterfaces is reached, new interfaces give null, and the warning is
// logged only once per device.
std::shared_ptr<const NetworkInterface> MobileDevice::findOrAddNetworkInterface(
    const std::function<bool(const NetworkInterface&)>& match, const std::function<NetworkInterface()>& make) {
  {
    std::lock_guard<std::mutex> lock(impl->stateMutex);
    auto& interfaces = impl->settings.networkInfo;
    for (const auto& record : interfaces) {
      if (match(*record)) return record;
    }
    if (interfaces.size() < kMaxNetworkInterfaces) {
      interfaces.push_back(std::make_shared<NetworkInterface>(make()));
      return interfaces.back();
    }
    if (impl->interfaceLimitLogged) return nullptr;
    impl->interfaceLimitLogged = true;
  }
  FV_LOG(WARNING) << "Device " << Logging::LogText(impl->uuid) << " reports more than " << kMaxNetworkInterfaces
                  << " network interfaces; further ones are skipped";
  return nullptr;
}

// Matches by pointer identity; if current has already been replaced, nothing changes and updated
// is dropped.
void MobileDevice::replaceNetworkInterface(const std::shared_ptr<const NetworkInterface>& current,
                                           std::shared_ptr<NetworkInterface> updated) {
  std::lock_guard<std::mutex> lock(impl->stateMutex);
  for (auto& record : impl->settings.networkInfo) {
    if (record == current) {
      record = std::move(updated);
      return;
    }
  }
}

bool MobileDevice::isAcquainted() const {
  std::lock_guard<std::mutex> lock(impl->stateMutex);
  return impl->acquainted;
}

std::string MobileDevice::getLogText() const {
  std::lock_guard<std::mutex> lock(impl->stateMutex);
  std::ostringstream text;
  for (const auto& entry : impl->logEntries) {
    // Each entry becomes one line: "timestamp: <t> level: <l> message: <m>".
    text << "timestamp: " << entry.timestamp << " level: " << entry.level << " message: " << entry.message << "\n";
  }
  return text.str();
}

std::string MobileDevice::osVersionText() const {
  DeviceInfo info = deviceInfo();
  // An unknown OS type returns the raw version, and an unsupported one appends " (Unsupported)".
  if (info.osType == OsType::NotKnown) return info.osVersion;
  try {
    return OSSupport::getSupportedOS(info.osType, info.osVersion).name;
  } catch (const OSSupport::UnsupportedOSException&) {
    return info.osVersion + " (Unsupported)";
  }
}

std::shared_ptr<ScenarioResultObject> MobileDevice::scenarioResult(std::int32_t scenarioId) {
  std::lock_guard<std::mutex> lock(impl->stateMutex);
  // operator[] inserts an empty entry for an unknown id, so such an id returns a null pointer.
  return impl->results[scenarioId];
}

}  // namespace Calverin
