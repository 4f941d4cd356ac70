#pragma once

#include <Calverin/Stack/ICMPv4Type.h>
#include <Calverin/Stack/Packet.h>

#include <cstdint>

namespace Calverin {
namespace Stack {

// Put an ICMPv4 echo header (code 0) in front of the packet's contents, which become its
// payload, and fill in the checksum over header and payload. An empty packet gets a buffer.
void MakeICMPv4EchoRequestOrReply(Packet& ioPacket, ICMPv4Type type, ICMPv4Identifier identifier,
                                  ICMPv4SequenceNumber sequence);
// Type 8.
void MakeICMPv4EchoRequest(Packet& ioPacket, std::uint16_t identifier, std::uint16_t sequence);
// Type 0.
void MakeICMPv4EchoReply(Packet& ioPacket, std::uint16_t identifier, std::uint16_t sequence);

}  // namespace Stack
}  // namespace Calverin
