/*
 * Classifies an Ethernet frame for filtering. `ClassifyFrame` walks VLAN tags and a PPPoE session
 * header to an IPv4 or IPv6 header. `ParseIPv4` and `ParseIPv6` record the version flags, the
 * layer 3 and layer 4 offsets, and, for UDP or TCP, the transport flag and a flow hash. Each step
 * checks the remaining length first and stops at the first header it cannot read, leaving the
 * flags found so far.
 */
#include <Calverin/Engine/PacketInfo.h>

#include <Calverin/BigEndian.h>
#include <Calverin/Engine/FilterHash.h>
#include <Calverin/Stack/IPv6Decoder.h>

namespace Calverin {
namespace {

void ParseIPv4(PacketInfo& info, const uint8_t* frame, uint32_t offset, uint32_t remaining) {
  if (remaining < 20) return;
  const uint8_t* ip = frame + offset;
  // The header length is the low nibble in 32-bit words: 0x45 gives 20 bytes, and 0x46 gives 24
  // bytes with options.
  const uint32_t headerLength = (ip[0] & 0x0F) * 4u;
  if (remaining < headerLength || headerLength < 20) return;
  info.mFlags |= PacketInfo::IPv4;
  if (headerLength > 20) info.mFlags |= PacketInfo::IPv4Options;
  info.mL3Offset = static_cast<uint16_t>(offset);
  info.mL4Offset = static_cast<uint16_t>(offset + headerLength);
  const uint32_t rest = remaining - headerLength;
  const uint8_t protocol = ip[9];
  // Only a datagram's first fragment carries the transport header; later
  // fragments stay unclassified so that they reach the stack for reassembly
  // instead of being judged by payload bytes that only look like ports.
  const bool laterFragment = (Read16(ip + 6) & 0x1FFF) != 0;
  if (laterFragment) return;
  // The transport is flagged only when its minimum header fits: 8 bytes for UDP (17), 20 for TCP
  // (6).
  if ((protocol == 17 && rest >= 8) || (protocol == 6 && rest >= 20)) {
    info.mFlags |= protocol == 17 ? PacketInfo::UDP : PacketInfo::TCP;
    // The hash covers the transport header and the 8 address bytes starting at the source address.
    info.mHash = CalculateFilterHash(ip + headerLength, ip + 12, 8);
  }
}

}  // namespace

void ParseIPv6(PacketInfo& info, const uint8_t* header, uint32_t length, uint32_t offset) {
  if (length < 40) return;
  const uint8_t nextHeader = header[6];
  // The stack's own walk, so that frames are classified as the IPv6 layer will read them.
  const auto extension = static_cast<uint32_t>(
      Stack::IPv6Decoder::getExtensionLength(header + 40, length - 40, static_cast<Stack::IPv6NextHeader>(nextHeader)));
  info.mFlags |= PacketInfo::IPv6;
  info.mL3Offset = static_cast<uint16_t>(offset);
  info.mL4Offset = static_cast<uint16_t>(offset + 40 + extension);
  const uint32_t rest = length - 40 - extension;
  // With any extension header, the frame gets no transport flag or hash, even when it carries TCP
  // or UDP.
  if (extension == 0 && ((nextHeader == 6 && rest >= 20) || (nextHeader == 17 && rest >= 8))) {
    info.mFlags |= nextHeader == 17 ? PacketInfo::UDP : PacketInfo::TCP;
    // The hash covers the transport header and the 32 address bytes starting at the source
    // address.
    info.mHash = CalculateFilterHash(header + 40, header + 8, 32);
  }
}

PacketInfo ClassifyFrame(const uint8_t* frame, uint32_t length) {
  PacketInfo info;
  if (length < 14) return info;
  // The low bit of the first destination byte marks group (multicast or broadcast) addresses.
  if (frame[0] & 0x01) info.mFlags |= PacketInfo::Multicast;
  uint32_t offset = 14;
  for (;;) {
    // Reads the EtherType in the two bytes before `offset`: at 12 for an untagged frame, then at
    // 16 after one tag.
    const uint16_t etherType = Read16(frame + offset - 2);
    const uint32_t remaining = length - offset;
    switch (etherType) {
      case 0x8100:
      case 0x88A8:
        ++info.mVLANCount;
        // A tag is counted before its room is checked, so a truncated tag still shows in
        // `mVLANCount`.
        if (remaining < 4) return info;
        offset += 4;
        continue;
      case 0x0800:
        ParseIPv4(info, frame, offset, remaining);
        return info;
      case 0x86DD:
        if (remaining >= 40) ParseIPv6(info, frame + offset, remaining, offset);
        return info;
      case 0x8864: {
        if (remaining < 6) return info;
        info.mFlags |= PacketInfo::PPPoE;
        // PPPoE is flagged once its 6-byte header fits; the PPP protocol needs 2 more bytes.
        if (remaining < 8) return info;
        const uint16_t protocol = Read16(frame + offset + 6);
        // PPP protocol 0x0021 carries IPv4 and 0x0057 carries IPv6, starting 8 bytes past the
        // PPPoE header start.
        if (protocol == 0x0021) {
          ParseIPv4(info, frame, offset + 8, remaining - 8);
        } else if (protocol == 0x0057 && remaining - 8 >= 40) {
          ParseIPv6(info, frame + offset + 8, remaining - 8, offset + 8);
        }
        return info;
      }
      default:
        return info;
    }
  }
}

}  // namespace Calverin
