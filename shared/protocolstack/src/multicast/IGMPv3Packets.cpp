/*
 * Builds IGMP messages into a Packet by prepending, so each message is assembled back to front:
 * source addresses first, then each group record's header, then the report header. The report
 * header is written last and computes the checksum over everything already in the packet.
 * IGMPv1/v2 messages are a single 8-byte header that is checksummed at once. Record builders leave
 * the checksum to MakeIGMPv3CurrentStateReport, so all records must be prepended before it is
 * called with their count, and nothing may be prepended after the checksum is stored.
 */
#include <Calverin/Stack/IGMPv3Packets.h>

#include <Calverin/BigEndian.h>
#include <Calverin/Stack/FatalCheck.h>
#include <Calverin/Stack/ICMPChecksum.h>

#include <limits>

namespace Calverin {
namespace Stack {

namespace {

// Copies the four bytes in the order bytes() gives them, with no byte swapping.
void WriteAddress(std::uint8_t* at, const IPv4Address& address) {
  for (int i = 0; i < 4; ++i) at[i] = address.bytes()[i];
}

// The checksum over everything the packet holds, stored at offset 2 of its first byte.
void StoreChecksum(Packet& packet) {
  std::uint8_t* message = packet.data();
  Write16(message + 2, 0);
  Write16(message + 2, static_cast<std::uint16_t>(~CheckSum16(message, packet.size())));
  CALVERIN_STACK_FATAL_CHECK(CheckSum16(packet.data(), packet.size()) == 0xFFFF);
}

// Fixed 8-byte layout: type, a zero byte, checksum, then group address.
void MakeVersion12Message(Packet& packet, std::uint8_t type, const IPv4Address& group) {
  std::uint8_t* at = packet.prepend(8);
  at[0] = type;
  at[1] = 0;
  Write16(at + 2, 0);
  WriteAddress(at + 4, group);
  StoreChecksum(packet);
}

// Sources are prepended one at a time, so the last in iteration order lands first in the packet.
// The 8-byte header then goes in front: type, zero auxiliary length, source count and group. Three
// sources give 12 + 8 = 20 bytes, and the fatal check keeps the count within the 16-bit field.
void MakeIGMPv3GroupRecord(Packet& packet, IGMPv3RecordType type, const IPv4Address& group,
                           const IGMPv3SourceList& sources) {
  CALVERIN_STACK_FATAL_CHECK(sources.size() <= std::numeric_limits<std::uint16_t>::max());
  for (const IPv4Address& source : sources) WriteAddress(packet.prepend(4), source);
  std::uint8_t* at = packet.prepend(8);
  at[0] = static_cast<std::uint8_t>(type);
  at[1] = 0;
  Write16(at + 2, static_cast<std::uint16_t>(sources.size()));
  WriteAddress(at + 4, group);
}

}  // namespace

void MakeIGMPv1MembershipReport(Packet& packet, const IPv4Address& group) { MakeVersion12Message(packet, 0x12, group); }
void MakeIGMPv2MembershipReport(Packet& packet, const IPv4Address& group) { MakeVersion12Message(packet, 0x16, group); }
void MakeIGMPv2LeaveGroup(Packet& packet, const IPv4Address& group) { MakeVersion12Message(packet, 0x17, group); }

void MakeIGMPv3CurrentStateGroupRecord(Packet& packet, const IPv4Address& group, IGMPv3FilterMode mode,
                                       const IGMPv3SourceList& sources) {
  if (mode == IGMPv3FilterMode::Include) return MakeIGMPv3GroupRecord(packet, IGMPv3RecordType::MODE_IS_INCLUDE, group, sources);
  if (mode == IGMPv3FilterMode::Exclude) return MakeIGMPv3GroupRecord(packet, IGMPv3RecordType::MODE_IS_EXCLUDE, group, sources);
  // Any mode other than Include or Exclude throws before anything is prepended.
  throw IGMPv3InvalidConversion("IGMPv3 Current State Record Type");
}

void AddIGMPv3FilterModeChangeRecord(Packet& packet, const IPv4Address& group, IGMPv3FilterMode mode,
                                     const IGMPv3SourceList& sources) {
  if (mode == IGMPv3FilterMode::Include)
    return MakeIGMPv3GroupRecord(packet, IGMPv3RecordType::CHANGE_TO_INCLUDE_MODE, group, sources);
  if (mode == IGMPv3FilterMode::Exclude)
    return MakeIGMPv3GroupRecord(packet, IGMPv3RecordType::CHANGE_TO_EXCLUDE_MODE, group, sources);
  throw IGMPv3InvalidConversion("Filter Mode Change Record Type");
}

void MakeIGMPv3FilterModeChangeReport(Packet& packet, const IPv4Address& group, IGMPv3FilterMode mode,
                                      const IGMPv3SourceList& sources) {
  // Exactly one record is prepended, hence the header count of 1.
  AddIGMPv3FilterModeChangeRecord(packet, group, mode, sources);
  MakeIGMPv3CurrentStateReport(packet, 1);
}

std::uint16_t AddIGMPv3SourceListChangeRecords(Packet& packet, const IPv4Address& group, const IGMPv3SourceList& allow,
                                               const IGMPv3SourceList& block) {
  // At least one list must be nonempty, so the returned count is 1 or 2.
  CALVERIN_STACK_FATAL_CHECK(!allow.empty() || !block.empty());
  std::uint16_t records = 0;
  // Block is prepended before allow, so the allow record comes first in the packet when both
  // exist.
  if (!block.empty()) {
    MakeIGMPv3GroupRecord(packet, IGMPv3RecordType::BLOCK_OLD_SOURCES, group, block);
    ++records;
  }
  if (!allow.empty()) {
    MakeIGMPv3GroupRecord(packet, IGMPv3RecordType::ALLOW_NEW_SOURCES, group, allow);
    ++records;
  }
  return records;
}

void MakeIGMPv3SourceListChangeReport(Packet& packet, const IPv4Address& group, const IGMPv3SourceList& allow,
                                      const IGMPv3SourceList& block) {
  MakeIGMPv3CurrentStateReport(packet, AddIGMPv3SourceListChangeRecords(packet, group, allow, block));
}

void MakeIGMPv3CurrentStateReport(Packet& packet, std::uint16_t records) {
  // Every record takes at least 8 bytes, so a packet smaller than 8 bytes per claimed record is
  // fatal.
  CALVERIN_STACK_FATAL_CHECK(packet.size() >= 8u * records);
  // Layout: type 0x22, a reserved byte, checksum, 16 reserved bits, then the record count.
  std::uint8_t* at = packet.prepend(8);
  at[0] = 0x22;
  at[1] = 0;
  Write16(at + 2, 0);
  Write16(at + 4, 0);
  Write16(at + 6, records);
  StoreChecksum(packet);
}

}  // namespace Stack
}  // namespace Calverin
