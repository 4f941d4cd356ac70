#include <Calverin/Communication/CapabilityType.h>

#include <map>

namespace Calverin {
namespace Communication {

namespace {

const std::map<CapabilityType, std::string> kNames = {
    {Unknown, "Unknown"},
    {IPv4, "IPv4"},
    {IPv6, "IPv6"},
    {VlanStacking, "Vlan.Stacking"},
    {TxLatency, "Tx.Latency"},
    {RxLatencyBasic, "Rx.Latency.Basic"},
    {RxLatencyDistribution, "Rx.Latency.Distribution"},
    {CombineL4ChecksumTxTimestamp, "Combine.L4Checksum.TxTimestamp"},
    {TxOutOfSequence, "Tx.OutOfSequence"},
    {RxOutOfSequenceBasic, "Rx.OutOfSequence.Basic"},
    {TcpRestart, "Tcp.Restart"},
    {PacketDump, "PacketDump"},
    {MonitorNetworkInfo, "Monitor.NetworkInfo"},
};

const std::map<CapabilityType, std::string> kDescriptions = {
    {Unknown, "Unknown capability"},
    {IPv4, "True when IPv4 traffic is supported"},
    {IPv6, "True when IPv6 traffic is supported"},
    {VlanStacking, "Maximum number of stacked VLANs supported on this Flowvane interface"},
    {TxLatency, "True when Latency tagging in streams is supported"},
    {RxLatencyBasic, "True when basic Latency processing is supported"},
    {RxLatencyDistribution, "True when LatencyDistribution measurement is supported"},
    {CombineL4ChecksumTxTimestamp,
     "True when UDP/TCP checksum auto-correction can be combined with TX timestamp insertion"},
    {TxOutOfSequence, "True when sequence number tagging in streams is supported"},
    {RxOutOfSequenceBasic, "True when basic sequence number processing is supported"},
    {TcpRestart, "True when basic TCP restart is supported"},
    {PacketDump, "True when bidirectional capturing on the interface is supported"},
    {MonitorNetworkInfo,
     "True when the device is able to monitor network information like IP, link speed, SSID, BSSID."},
};

}  // namespace

std::string CapabilityToName(CapabilityType type) {
  auto found = kNames.find(type);
  return found == kNames.end() ? "UNKNOWN" : found->second;
}

CapabilityType NameToCapability(const std::string& name) {
  // Built on first use from the name table; a function-local static is thread-safe to make.
  static const std::map<std::string, CapabilityType> reverse = [] {
    std::map<std::string, CapabilityType> table;
    for (const auto& entry : kNames) table.emplace(entry.second, entry.first);
    return table;
  }();
  auto found = reverse.find(name);
  return found == reverse.end() ? Unknown : found->second;
}

const std::string& CapabilityDescription(CapabilityType type) {
  auto found = kDescriptions.find(type);
  return found == kDescriptions.end() ? kDescriptions.at(Unknown) : found->second;
}

}  // namespace Communication
}  // namespace Calverin
