#pragma once

// The views of a device's network interfaces that the device commands answer with: the
// plain one and the extended one with the Wi-Fi details.

#include <Calverin/NetworkInterface.h>
#include <Calverin/RPC/Pack.h>

#include <cstdint>
#include <map>
#include <string>
#include <vector>

namespace Calverin {
namespace Communication {
namespace MobileDevice {

struct NetworkInfoRecord {
  std::string name;
  std::string displayName;
  std::string mac;
  std::vector<std::string> ipv4;  // dotted
  std::vector<std::string> ipv6LinkLocal;
  std::vector<std::string> ipv6Other;
};

// The first Wi-Fi interface's SSID and BSSID, then every interface.
struct NetworkInfo {
  std::string ssid;
  std::string bssid;
  std::vector<NetworkInfoRecord> interfaces;
};

// Keys of the two maps of an extended interface record.
constexpr int kRssiKey = 100, kTxRateKey = 101, kChannelKey = 102;
constexpr int kSsidKey = 100, kBssidKey = 101;

struct NetworkInfoRecordExt {
  std::int32_t type = 0;  // 0 unknown, 100 loopback, 200 Ethernet, 300 Wi-Fi
  std::string name;
  std::string displayName;
  std::string mac;
  std::vector<std::string> ipv4;
  std::vector<std::string> ipv6LinkLocal;
  std::vector<std::string> ipv6Other;
  std::map<int, long> numbers;       // RSSI, transmit rate, channel
  std::map<int, std::string> texts;  // SSID, BSSID
};

// The two leading maps always travel empty.
struct NetworkInfoExt {
  std::map<int, long> numbers;
  std::map<int, std::string> texts;
  std::vector<NetworkInfoRecordExt> interfaces;
};

// One sample of a device's network-information monitor: its time, rounded to the
// monitor's interval, that interval and the interfaces the device saw.
struct NetworkInfoSample {
  long time = 0;
  long intervalDuration = 0;
  NetworkInfoExt networkInfo;
};

// The samples a monitor handed out, stamped with the time they were read.
struct NetworkInfoMonitorResultHistory {
  long timestamp = 0;
  std::vector<NetworkInfoSample> samples;
};

NetworkInfo MakeNetworkInfo(const NetworkInterfaceList& interfaces);
NetworkInfoExt ConvertNetworkInfo(const NetworkInterfaceList& interfaces);

// Each record as the list of its fields in order.
RPC::RecursiveAttribute Pack(const NetworkInfoRecord& record);
RPC::RecursiveAttribute Pack(const NetworkInfo& info);
RPC::RecursiveAttribute Pack(const NetworkInfoRecordExt& record);
RPC::RecursiveAttribute Pack(const NetworkInfoExt& info);
RPC::RecursiveAttribute Pack(const NetworkInfoSample& sample);
RPC::RecursiveAttribute Pack(const NetworkInfoMonitorResultHistory& history);

}  // namespace MobileDevice
}  // namespace Communication
}  // namespace Calverin
