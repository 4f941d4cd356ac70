#pragma once

#include <cstdint>
#include <ostream>

namespace Calverin {
namespace Stack {

// The type byte of an ICMPv4 message (RFC 792); any 8-bit value is representable.
enum class ICMPv4Type : std::uint8_t {
  EchoReply = 0,
  DestinationUnreachable = 3,
  EchoRequest = 8,
  TimeExceeded = 11,
};

// The code byte of a Destination Unreachable message.
enum class DestinationUnreachableCode : std::uint8_t {
  NetUnreachable = 0,
  HostUnreachable = 1,
  ProtocolUnreachable = 2,
  PortUnreachable = 3,
};

// Echo header fields, held in host order and written in network order.
using ICMPv4Identifier = std::uint16_t;
using ICMPv4SequenceNumber = std::uint16_t;

// Both print as their decimal number.
std::ostream& operator<<(std::ostream& os, ICMPv4Type type);
std::ostream& operator<<(std::ostream& os, DestinationUnreachableCode code);

}  // namespace Stack
}  // namespace Calverin
