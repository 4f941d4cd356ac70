/*
 * Builds the plain and extended views of a device's interface list and packs each record type for
 * RPC replies. The argument order in each Pack call fixes the field order that clients decode.
 */
#include "communication_impl/NetworkInfoRecords.h"

namespace Calverin {
namespace Communication {
namespace MobileDevice {

namespace {

std::vector<std::string> dotted(const std::vector<IPv4Address>& addresses) {
  std::vector<std::string> texts;
  texts.reserve(addresses.size());
  // Each IPv4 address becomes its toString text, in list order.
  for (const auto& address : addresses) texts.push_back(address.toString());
  return texts;
}

// Interface types without a code, including any added later, are sent as 0.
std::int32_t clientType(InterfaceType type) {
  switch (type) {
    case InterfaceType::Loopback: return 100;
    case InterfaceType::Ethernet: return 200;
    case InterfaceType::Wifi: return 300;
    default: return 0;
  }
}

}  // namespace

NetworkInfo MakeNetworkInfo(const NetworkInterfaceList& interfaces) {
  NetworkInfo info;
  const auto wifi = firstWifiInterface(interfaces);
  // SSID and BSSID come from the interface that firstWifiInterface picks; every interface, Wi-Fi
  // or not, is listed below.
  info.ssid = wifi->ssid;
  info.bssid = wifi->bssid;
  for (const auto& i : interfaces) {
    info.interfaces.push_back({i->name, i->displayName, i->mac, dotted(i->ipv4), i->ipv6LinkLocal, i->ipv6Other});
  }
  return info;
}

NetworkInfoExt ConvertNetworkInfo(const NetworkInterfaceList& interfaces) {
  NetworkInfoExt info;
  for (const auto& i : interfaces) {
    NetworkInfoRecordExt record;
    record.type = clientType(i->type);
    record.name = i->name;
    record.displayName = i->displayName;
    record.mac = i->mac;
    record.ipv4 = dotted(i->ipv4);
    record.ipv6LinkLocal = i->ipv6LinkLocal;
    record.ipv6Other = i->ipv6Other;
    // The numeric keys and text keys reuse 100 and 101, so a key's meaning depends on which map it
    // sits in.
    record.numbers = {{kRssiKey, i->rssi}, {kTxRateKey, i->txRate}, {kChannelKey, i->channel}};
    record.texts = {{kSsidKey, i->ssid}, {kBssidKey, i->bssid}};
    info.interfaces.push_back(std::move(record));
  }
  return info;
}

RPC::RecursiveAttribute Pack(const NetworkInfoRecord& r) {
  return RPC::Detail::PackStruct(r.name, r.displayName, r.mac, r.ipv4, r.ipv6LinkLocal, r.ipv6Other);
}

RPC::RecursiveAttribute Pack(const NetworkInfo& info) {
  return RPC::Detail::PackStruct(info.ssid, info.bssid, info.interfaces);
}

// Type travels first, ahead of the fields shared with the plain record, so the two record layouts
// differ from the first field on.
RPC::RecursiveAttribute Pack(const NetworkInfoRecordExt& r) {
  return RPC::Detail::PackStruct(r.type, r.name, r.displayName, r.mac, r.ipv4, r.ipv6LinkLocal, r.ipv6Other,
                                 r.numbers, r.texts);
}

RPC::RecursiveAttribute Pack(const NetworkInfoExt& info) {
  return RPC::Detail::PackStruct(info.numbers, info.texts, info.interfaces);
}

RPC::RecursiveAttribute Pack(const NetworkInfoSample& sample) {
  return RPC::Detail::PackStruct(sample.time, sample.intervalDuration, sample.networkInfo);
}

RPC::RecursiveAttribute Pack(const NetworkInfoMonitorResultHistory& history) {
  return RPC::Detail::PackStruct(history.timestamp, history.samples);
}

}  // namespace MobileDevice
}  // namespace Communication
}  // namespace Calverin
