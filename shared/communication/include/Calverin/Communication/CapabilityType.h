#pragma once

#include <string>

namespace Calverin {
namespace Communication {

// What a port or device can do, as reported to clients.
enum class CapabilityType : int {
  Unknown = 0,
  IPv4 = 1,
  IPv6 = 2,
  VlanStacking = 3,
  TxLatency = 100,
  RxLatencyBasic = 101,
  RxLatencyDistribution = 102,
  CombineL4ChecksumTxTimestamp = 103,
  TxOutOfSequence = 110,
  RxOutOfSequenceBasic = 111,
  TcpRestart = 120,
  PacketDump = 130,
  MonitorNetworkInfo = 140,
};

// The capability's name ("Vlan.Stacking"), or "UNKNOWN" outside the enumeration.
std::string CapabilityToName(CapabilityType type);
// The value with exactly this name; Unknown (0) for any other text.
CapabilityType NameToCapability(const std::string& name);
// The fixed description; the one of Unknown for a value without its own.
const std::string& CapabilityDescription(CapabilityType type);

}  // namespace Communication
}  // namespace Calverin
