#pragma once

#include <arpa/inet.h>

#include <cstdint>

namespace Calverin {
namespace Stack {

// The 8-byte UDP header as it lies on the wire (RFC 768); fields in network order.
struct UDPHeader {
  std::uint16_t sourcePort = 0;
  std::uint16_t destinationPort = 0;
  std::uint16_t length = 0;
  std::uint16_t checksum = 0;

  std::uint16_t getSourcePort() const { return ntohs(sourcePort); }
  std::uint16_t getDestinationPort() const { return ntohs(destinationPort); }
  std::uint16_t getLength() const { return ntohs(length); }
  std::uint16_t getChecksum() const { return ntohs(checksum); }
};

static_assert(sizeof(UDPHeader) == 8, "UDPHeader must match the wire layout");

}  // namespace Stack
}  // namespace Calverin
