/*
 * Prepends an 8-byte echo header in front of a payload already in the packet, then computes the
 * checksum over header and payload together. The request and reply functions differ only in the
 * type they pass.
 */
#include <Calverin/Stack/ICMPv4Echo.h>

#include "core/ICMPFatalCheck.h"

#include <Calverin/Stack/ICMPChecksum.h>

namespace Calverin {
namespace Stack {

void MakeICMPv4EchoRequestOrReply(Packet& ioPacket, ICMPv4Type type, ICMPv4Identifier identifier,
                                  ICMPv4SequenceNumber sequence) {
  // Written into the headroom: the payload stays where it is.
  std::uint8_t* header = ioPacket.prepend(8);
  header[0] = static_cast<std::uint8_t>(type);
  // Code is 0, and both checksum bytes start at zero so that the sum below covers the header with
  // an empty checksum field.
  header[1] = 0;
  header[2] = 0;
  header[3] = 0;
  // Identifier and sequence are stored high byte first: identifier 0x1234 becomes 0x12, 0x34.
  header[4] = static_cast<std::uint8_t>(identifier >> 8);
  header[5] = static_cast<std::uint8_t>(identifier);
  header[6] = static_cast<std::uint8_t>(sequence >> 8);
  header[7] = static_cast<std::uint8_t>(sequence);
  // A sum of 0xFFFF gives checksum 0 (its ones' complement), which receivers accept.
  const std::uint16_t checksum = static_cast<std::uint16_t>(~CheckSum16(ioPacket.data(), ioPacket.size()));
  header[2] = static_cast<std::uint8_t>(checksum >> 8);
  header[3] = static_cast<std::uint8_t>(checksum);
  // Summing again with the checksum in place must give all ones. Otherwise the fatal check fires.
  CALVERIN_ICMP_FATAL_CHECK(CheckSum16(ioPacket.data(), ioPacket.size()) == 0xffff);
}

void MakeICMPv4EchoRequest(Packet& ioPacket, std::uint16_t identifier, std::uint16_t sequence) {
  MakeICMPv4EchoRequestOrReply(ioPacket, ICMPv4Type::EchoRequest, identifier, sequence);
}

void MakeICMPv4EchoReply(Packet& ioPacket, std::uint16_t identifier, std::uint16_t sequence) {
  MakeICMPv4EchoRequestOrReply(ioPacket, ICMPv4Type::EchoReply, identifier, sequence);
}

}  // namespace Stack
}  // namespace Calverin
