#pragma once

namespace Calverin {

// What kinds of test traffic a device can run, as its "capabilities" report says. A flag
// changes only when a report names it.
struct DeviceCapabilities {
  bool ipv4 = true;
  bool ipv6 = false;
  bool tcpRestart = false;
  bool latencyTaggedStream = false;
  bool latencyBasic = false;
  bool latencyDistribution = false;
  bool networkInfoMonitor = false;

  friend bool operator==(const DeviceCapabilities& a, const DeviceCapabilities& b) {
    return a.ipv4 == b.ipv4 && a.ipv6 == b.ipv6 && a.tcpRestart == b.tcpRestart &&
           a.latencyTaggedStream == b.latencyTaggedStream && a.latencyBasic == b.latencyBasic &&
           a.latencyDistribution == b.latencyDistribution && a.networkInfoMonitor == b.networkInfoMonitor;
  }
  friend bool operator!=(const DeviceCapabilities& a, const DeviceCapabilities& b) { return !(a == b); }
};

}  // namespace Calverin
