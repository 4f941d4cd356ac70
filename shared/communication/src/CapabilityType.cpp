/*
 * Maps each capability type to its wire name and its description through two static tables, and
 * maps a wire name back to its type. Each lookup that misses falls back: an unlisted type is named
 * "UNKNOWN", an unlisted name reads as Unknown, and an unlisted type gets the Unknown entry's
 * description.
 */
#include <Calverin/Communication/CapabilityType.h>

#include <map>

namespace Calverin {
namespace Communication {

namespace {

// These dotted names are what clients see. Each type needs a distinct name, because the reverse
// table keeps only one type per name.
const std::map<CapabilityType, std::string> kNames = {
    {CapabilityType::Unknown, "Unknown"},
    {CapabilityType::IPv4, "IPv4"},
    {CapabilityType::IPv6, "IPv6"},
    {CapabilityType::VlanStacking, "Vlan.Stacking"},
    {CapabilityType::TxLatency, "Tx.Latency"},
    {CapabilityType::RxLatencyBasic, "Rx.Latency.Basic"},
    {CapabilityType::RxLatencyDistribution, "Rx.Latency.Distribution"},
    {CapabilityType::CombineL4ChecksumTxTimestamp, "Combine.L4Checksum.TxTimestamp"},
    {CapabilityType::TxOutOfSequence, "Tx.OutOfSequence"},
    {CapabilityType::RxOutOfSequenceBasic, "Rx.OutOfSequence.Basic"},
    {CapabilityType::TcpRestart, "Tcp.Restart"},
    {CapabilityType::PacketDump, "PacketDump"},
    {CapabilityType::MonitorNetworkInfo, "Monitor.NetworkInfo"},
};

const std::map<CapabilityType, std::string> kDescriptions = {
    {CapabilityType::Unknown, "Unknown capability"},
    {CapabilityType::IPv4, "True when IPv4 traffic is supported"},
    {CapabilityType::IPv6, "True when IPv6 traffic is supported"},
    {CapabilityType::VlanStacking, "Maximum number of stacked VLANs supported on this Flowvane interface"},
    {CapabilityType::TxLatency, "True when Latency tagging in streams is supported"},
    {CapabilityType::RxLatencyBasic, "True when basic Latency processing is supported"},
    {CapabilityType::RxLatencyDistribution, "True when LatencyDistribution measurement is supported"},
    {CapabilityType::CombineL4ChecksumTxTimestamp,
     "True when UDP/TCP checksum auto-correction can be combined with TX timestamp insertion"},
    {CapabilityType::TxOutOfSequence, "True when sequence number tagging in streams is supported"},
    {CapabilityType::RxOutOfSequenceBasic, "True when basic sequence number processing is supported"},
    {CapabilityType::TcpRestart, "True when basic TCP restart is supported"},
    {CapabilityType::PacketDump, "True when bidirectional capturing on the interface is supported"},
    {CapabilityType::MonitorNetworkInfo,
     "True when the device is able to monitor network information like IP, link speed, SSID, BSSID."},
};

}  // namespace

std::string CapabilityToName(CapabilityType type) {
  auto found = kNames.find(type);
  // A missing type gives "UNKNOWN", which is not the table's "Unknown". Passing that text to
  // NameToCapability still returns Unknown, but only because its lookup misses.
  return found == kNames.end() ? "UNKNOWN" : found->second;
}

CapabilityType NameToCapability(const std::string& name) {
  // Built on first use from the name table; a function-local static is thread-safe to make.
  static const std::map<std::string, CapabilityType> reverse = [] {
    std::map<std::string, CapabilityType> table;
    for (const auto& entry : kNames) table.emplace(entry.second, entry.first);
    return table;
  }();
  // The lookup is exact and case-sensitive, so "ipv4" misses and returns CapabilityType::Unknown.
  auto found = reverse.find(name);
  return found == reverse.end() ? CapabilityType::Unknown : found->second;
}

const std::string& CapabilityDescription(CapabilityType type) {
  auto found = kDescriptions.find(type);
  // The result refers into the static table, so it stays valid for the life of the program. The at
  // call cannot throw while kDescriptions keeps its Unknown entry.
  return found == kDescriptions.end() ? kDescriptions.at(CapabilityType::Unknown) : found->second;
}

}  // namespace Communication
}  // namespace Calverin
