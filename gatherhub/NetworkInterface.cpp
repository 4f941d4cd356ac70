/*
 * Turns interface type names into InterfaceType and picks the Wi-Fi record from a list of
 * interfaces.
 */
#include <Calverin/NetworkInterface.h>

#include <map>

namespace Calverin {

InterfaceType ParseInterfaceType(const std::string& text) {
  static const std::map<std::string, InterfaceType> kTypes = {
      {"unknown", InterfaceType::Unknown},
      {"loopback", InterfaceType::Loopback},
      {"ethernet", InterfaceType::Ethernet},
      {"wifi_ieee80211", InterfaceType::Wifi},
  };
  // Matching is exact and case-sensitive, so any other text, empty included, maps to Unknown.
  const auto found = kTypes.find(text);
  return found == kTypes.end() ? InterfaceType::Unknown : found->second;
}

std::shared_ptr<const NetworkInterface> firstWifiInterface(const NetworkInterfaceList& interfaces) {
  static const std::shared_ptr<const NetworkInterface> kDefaultWifi = [] {
    auto wifi = std::make_shared<NetworkInterface>();
    wifi->type = InterfaceType::Wifi;
    return wifi;
  }();
  for (const auto& record : interfaces) {
    if (record->type == InterfaceType::Wifi) return record;
  }
  // With no Wi-Fi record, every caller gets the same shared default, built once on first use: an
  // otherwise default-constructed interface of type Wifi.
  return kDefaultWifi;
}

}  // namespace Calverin
