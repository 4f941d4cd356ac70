#pragma once

#include <Calverin/IPv6Address.h>
#include <Calverin/Stack/Exception.h>
#include <Calverin/Stack/ICMPv6Type.h>
#include <Calverin/Stack/MLDTypes.h>
#include <Calverin/Stack/Packet.h>

#include <cstddef>
#include <cstdint>
#include <set>
#include <string>

namespace Calverin {
namespace Stack {

// A filter mode that is neither Include nor Exclude where a record type is made from it.
CALVERIN_STACK_EXCEPTION_WITH_VALUE(MLDv2InvalidConversion, std::string);

using MLDv2SourceList = std::set<IPv6Address>;

// The makers write one message into a packet from back to front: each prepends in front of
// what the packet already holds. None fills the checksum (GenerateIPv6HigherLayerChecksum
// does, with the addresses of the packet that carries it). A record lists its sources in
// descending byte order, each once.

// At most 65535 sources.
void MakeMLDv2MulticastAddressRecord(Packet& packet, const IPv6Address& multicastAddress, MLDv2RecordType type,
                                     const MLDv2SourceList& sources);
// MODE_IS_INCLUDE or MODE_IS_EXCLUDE; another mode throws MLDv2InvalidConversion.
void MakeMLDv2CurrentStateMulticastAddressRecord(Packet& packet, const IPv6Address& multicastAddress,
                                                 MLDv2FilterMode mode, const MLDv2SourceList& sources);
// CHANGE_TO_INCLUDE_MODE or CHANGE_TO_EXCLUDE_MODE; another mode throws MLDv2InvalidConversion.
void AddMLDv2FilterModeChangeRecord(Packet& packet, const IPv6Address& multicastAddress, MLDv2FilterMode mode,
                                    const MLDv2SourceList& sources);
// ALLOW_NEW_SOURCES before BLOCK_OLD_SOURCES on the wire, each only when its set is not empty
// (one must not be); returns the number of records written.
std::uint8_t AddMLDv2SourceListChangeRecords(Packet& packet, const IPv6Address& multicastAddress,
                                             const MLDv2SourceList& allow, const MLDv2SourceList& block);
// The 8-byte report header in front of records already in the packet.
void MakeMLDv2CurrentStateReport(Packet& packet, std::uint16_t numberOfMulticastAddressRecords);
// A 24-byte MLDv1 report (131) or Done (132).
void AddMLDInteropReport(Packet& packet, ICMPv6Type type, const IPv6Address& multicastAddress);

// Writes the ICMPv6 checksum of the message that the packet holds, as an IPv6 packet from
// `source` to `destination` will carry it.
void GenerateIPv6HigherLayerChecksum(Packet& packet, const IPv6Address& source, const IPv6Address& destination);

// The length of a report of `records` records holding `sources` sources in all.
constexpr std::size_t MLDv2ReportLength(std::size_t records, std::size_t sources) {
  return 8 + 20 * records + 16 * sources;
}

}  // namespace Stack
}  // namespace Calverin
