#pragma once

// The members of a heartbeat's "networkinfo" object: the device's interface list, and the
// SSID and BSSID that older test apps send without one.

#include "json_server/HeartbeatHandlers.h"

#include <Calverin/NetworkInterface.h>

#include <memory>
#include <string>

namespace Calverin {
namespace Json {

// Replaces the variable's handler (logs "Register JSONNetworkInfoHandler: <keyword>").
void registerNetworkInfoHandler(MobileDeviceNetworkInfoVariable variable, FieldHandler handler);
// "interfaces", "ssid" and "bssid".
void registerNetworkInfoHandlers();

// Applies one member of "networkinfo"; what it cannot apply is logged and skipped.
void applyNetworkInfo(const std::string& key, std::shared_ptr<MobileDevice> device, const JsonMember& member);

// The device's record of that name, made with the defaults when there is none; null when
// the device has as many records as it may keep.
std::shared_ptr<const NetworkInterface> findOrCreateInterface(MobileDevice& device, const std::string& name);
// The device's first Wi-Fi record, or a new "pseudo_wifi0" placeholder; null as above.
std::shared_ptr<const NetworkInterface> findOrCreateWifiInterface(MobileDevice& device);

}  // namespace Json
}  // namespace Calverin
