/*
 * Builds MLD messages into a Packet back to front by prepending: source addresses, then each
 * multicast address record's header, then either the 8-byte report header or a 24-byte
 * single-address message. None of these builders stores a checksum.
 * GenerateIPv6HigherLayerChecksum does that once the whole message is in place, because the ICMPv6
 * sum also covers the IPv6 source and destination. Records therefore go in before
 * MakeMLDv2CurrentStateReport, and the checksum comes last.
 */
#include <Calverin/Stack/MLDMessages.h>

#include <Calverin/BigEndian.h>
#include <Calverin/Stack/FatalCheck.h>
#include <Calverin/Stack/ICMPv6Checksum.h>

#include <cstring>
#include <limits>

namespace Calverin {
namespace Stack {

namespace {

// Copies the 16 address bytes in their stored order.
void WriteAddress(std::uint8_t* at, const IPv6Address& address) { std::memcpy(at, address.data(), 16); }

}  // namespace

void MakeMLDv2MulticastAddressRecord(Packet& packet, const IPv6Address& multicastAddress, MLDv2RecordType type,
                                     const MLDv2SourceList& sources) {
  // Keeps the source count within the record's 16-bit field.
  CALVERIN_STACK_FATAL_CHECK(sources.size() <= std::numeric_limits<std::uint16_t>::max());
  // Prepending in ascending order leaves the highest address first.
  for (const IPv6Address& source : sources) WriteAddress(packet.prepend(16), source);
  // 20-byte header: type, zero auxiliary length, source count, then multicast address. Two sources
  // give 32 + 20 = 52 bytes.
  std::uint8_t* at = packet.prepend(20);
  at[0] = static_cast<std::uint8_t>(type);
  at[1] = 0;
  Write16(at + 2, static_cast<std::uint16_t>(sources.size()));
  WriteAddress(at + 4, multicastAddress);
}

void MakeMLDv2CurrentStateMulticastAddressRecord(Packet& packet, const IPv6Address& multicastAddress,
                                                 MLDv2FilterMode mode, const MLDv2SourceList& sources) {
  if (mode == MLDv2FilterMode::Include)
    return MakeMLDv2MulticastAddressRecord(packet, multicastAddress, MLDv2RecordType::MODE_IS_INCLUDE, sources);
  if (mode == MLDv2FilterMode::Exclude)
    return MakeMLDv2MulticastAddressRecord(packet, multicastAddress, MLDv2RecordType::MODE_IS_EXCLUDE, sources);
  // Modes other than Include or Exclude throw before anything is prepended.
  throw MLDv2InvalidConversion("MLDv2 Current State Record Type");
}

void AddMLDv2FilterModeChangeRecord(Packet& packet, const IPv6Address& multicastAddress, MLDv2FilterMode mode,
                                    const MLDv2SourceList& sources) {
  if (mode == MLDv2FilterMode::Include)
    return MakeMLDv2MulticastAddressRecord(packet, multicastAddress, MLDv2RecordType::CHANGE_TO_INCLUDE_MODE, sources);
  if (mode == MLDv2FilterMode::Exclude)
    return MakeMLDv2MulticastAddressRecord(packet, multicastAddress, MLDv2RecordType::CHANGE_TO_EXCLUDE_MODE, sources);
  throw MLDv2InvalidConversion("MLDv2 Filter Mode Change Record Type");
}

std::uint8_t AddMLDv2SourceListChangeRecords(Packet& packet, const IPv6Address& multicastAddress,
                                             const MLDv2SourceList& allow, const MLDv2SourceList& block) {
  std::uint8_t numberOfMulticastAddressRecords = 0;
  // Block is prepended before allow, so the allow record comes first when both exist.
  if (!block.empty()) {
    MakeMLDv2MulticastAddressRecord(packet, multicastAddress, MLDv2RecordType::BLOCK_OLD_SOURCES, block);
    ++numberOfMulticastAddressRecords;
  }
  if (!allow.empty()) {
    MakeMLDv2MulticastAddressRecord(packet, multicastAddress, MLDv2RecordType::ALLOW_NEW_SOURCES, allow);
    ++numberOfMulticastAddressRecords;
  }
  // Two empty lists leave the count at 0, which is fatal; otherwise the result is 1 or 2.
  CALVERIN_STACK_FATAL_CHECK(numberOfMulticastAddressRecords);
  return numberOfMulticastAddressRecords;
}

void MakeMLDv2CurrentStateReport(Packet& ioPacket, std::uint16_t numberOfMulticastAddressRecords) {
  // Every record is at least 20 bytes, so the packet must already hold that much per claimed
  // record.
  CALVERIN_STACK_FATAL_CHECK(ioPacket.size() >= numberOfMulticastAddressRecords * 20u);
  std::uint8_t* at = ioPacket.prepend(8);
  // Zeroing covers the reserved bytes and the checksum field, which stays zero until
  // GenerateIPv6HigherLayerChecksum runs.
  std::memset(at, 0, 8);
  at[0] = 143;
  Write16(at + 6, numberOfMulticastAddressRecords);
}

void AddMLDInteropReport(Packet& packet, ICMPv6Type type, const IPv6Address& multicastAddress) {
  std::uint8_t* at = packet.prepend(24);
  // Only 8 bytes are zeroed because the address fills the remaining 16 (8 + 16 = 24). The delay,
  // checksum and reserved fields stay zero.
  std::memset(at, 0, 8);
  at[0] = static_cast<std::uint8_t>(type);
  WriteAddress(at + 8, multicastAddress);
}

void GenerateIPv6HigherLayerChecksum(Packet& ioPacket, const IPv6Address& source, const IPv6Address& destination) {
  // ioPacket.data() must be the first byte of the ICMPv6 message. Zeroing the field first keeps an
  // earlier value out of the sum, and the fatal check confirms the message and pseudo-header now
  // total 0xffff.
  std::uint8_t* message = ioPacket.data();
  Write16(message + 2, 0);
  Write16(message + 2, static_cast<std::uint16_t>(~SumICMPv6(source, destination, message, ioPacket.size())));
  CALVERIN_STACK_FATAL_CHECK(SumICMPv6(source, destination, ioPacket.data(), ioPacket.size()) == 0xffff);
}

}  // namespace Stack
}  // namespace Calverin
