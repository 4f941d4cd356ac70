#pragma once

#include <Calverin/IPv4Address.h>
#include <Calverin/Stack/Exception.h>
#include <Calverin/Stack/IGMPTypes.h>
#include <Calverin/Stack/Packet.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <unordered_set>

namespace Calverin {
namespace Stack {

// A filter mode that is neither Include nor Exclude where a record type is made from it.
CALVERIN_STACK_EXCEPTION_WITH_VALUE(IGMPv3InvalidConversion, std::string);

using IGMPv3SourceList = std::unordered_set<IPv4Address>;

// The makers write one message into a packet from back to front: each prepends in front of
// what the packet already holds. Sources of one record go out in the reverse of the set's
// iteration order.

void MakeIGMPv1MembershipReport(Packet& packet, const IPv4Address& group);
void MakeIGMPv2MembershipReport(Packet& packet, const IPv4Address& group);
void MakeIGMPv2LeaveGroup(Packet& packet, const IPv4Address& group);

// One record each; a mode other than Include and Exclude throws IGMPv3InvalidConversion.
void MakeIGMPv3CurrentStateGroupRecord(Packet& packet, const IPv4Address& group, IGMPv3FilterMode mode,
                                       const IGMPv3SourceList& sources);
void AddIGMPv3FilterModeChangeRecord(Packet& packet, const IPv4Address& group, IGMPv3FilterMode mode,
                                     const IGMPv3SourceList& sources);
void MakeIGMPv3FilterModeChangeReport(Packet& packet, const IPv4Address& group, IGMPv3FilterMode mode,
                                      const IGMPv3SourceList& sources);
// ALLOW_NEW_SOURCES before BLOCK_OLD_SOURCES, each only when its set is not empty (one of
// them must not be); returns the number of records written.
std::uint16_t AddIGMPv3SourceListChangeRecords(Packet& packet, const IPv4Address& group, const IGMPv3SourceList& allow,
                                               const IGMPv3SourceList& block);
void MakeIGMPv3SourceListChangeReport(Packet& packet, const IPv4Address& group, const IGMPv3SourceList& allow,
                                      const IGMPv3SourceList& block);
// The 8-byte report header in front of `records` records already in the packet, then the
// checksum over the whole packet.
void MakeIGMPv3CurrentStateReport(Packet& packet, std::uint16_t records);

// The room an IGMP message has in one IPv4 datagram with the Router Alert option.
constexpr std::size_t IGMPMaxMessageLength = 65535 - 20 - 4;
// The most sources one record of a report of its own can carry.
constexpr std::size_t IGMPv3MaxSourcesPerReport = (IGMPMaxMessageLength - 8 - 8) / 4;

// The length of a report of `records` records holding `sources` sources in all.
constexpr std::size_t IGMPv3ReportLength(std::size_t records, std::size_t sources) {
  return 8 + 8 * records + 4 * sources;
}

}  // namespace Stack
}  // namespace Calverin
