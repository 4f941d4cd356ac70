#pragma once

#include <Calverin/IPv4Address.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace Calverin {

// The kind of a device's network interface, as its "type" keyword names it.
enum class InterfaceType : std::int32_t { Unknown = 0, Loopback = 1, Ethernet = 2, Wifi = 3 };

// One network interface of a device, as reported in "networkinfo" or in a monitor sample.
// The defaults are what a device that does not report a field leaves.
struct NetworkInterface {
  std::string name;
  std::string displayName;
  std::string mac = "00:00:00:00:00:00";
  std::vector<IPv4Address> ipv4;
  std::vector<std::string> ipv6LinkLocal;  // fe80::/10, as reported (prefix length included)
  std::vector<std::string> ipv6Other;      // every other unicast address, as reported
  InterfaceType type = InterfaceType::Unknown;
  std::string ssid;
  std::string bssid = "00:00:00:00:00:00";
  std::int64_t rssi = -127;
  std::int64_t txRate = -1;
  std::int64_t rxRate = -1;
  std::int64_t channel = -1;
};

using NetworkInterfaceList = std::vector<std::shared_ptr<NetworkInterface>>;

// "unknown", "loopback", "ethernet", "wifi_ieee80211"; any other text is Unknown.
InterfaceType ParseInterfaceType(const std::string& text);

// The first Wi-Fi record of the list, or the process-wide default Wi-Fi record (every field
// at its default, type Wifi) when the list has none.
std::shared_ptr<const NetworkInterface> firstWifiInterface(const NetworkInterfaceList& interfaces);

}  // namespace Calverin
