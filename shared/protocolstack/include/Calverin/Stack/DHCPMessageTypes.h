#pragma once

#include <cstdint>
#include <ostream>

namespace Calverin {
namespace Stack {

// The field values of DHCPv4 messages (RFC 2131) with the texts their printers write.
enum class DHCPopCode : std::uint8_t { BOOTREQUEST = 1, BOOTREPLY = 2 };
enum class DHCPhType : std::uint8_t { ETHERNET = 1 };
enum class DHCPhLen : std::uint8_t { ETHERNET_MAC = 6 };
enum class DHCPMessageType : std::uint8_t {
  DISCOVER = 1,
  OFFER = 2,
  REQUEST = 3,
  DECLINE = 4,
  ACK = 5,
  NAK = 6,
  RELEASE = 7,
  INFORM = 8,
};

std::ostream& operator<<(std::ostream& out, DHCPopCode value);
std::ostream& operator<<(std::ostream& out, DHCPhType value);
std::ostream& operator<<(std::ostream& out, DHCPhLen value);
std::ostream& operator<<(std::ostream& out, DHCPMessageType value);

// The option codes the client reads or writes.
namespace DHCPOptionCode {
constexpr std::uint8_t Pad = 0;
constexpr std::uint8_t SubnetMask = 1;
constexpr std::uint8_t Router = 3;
constexpr std::uint8_t RequestedAddress = 50;
constexpr std::uint8_t LeaseTime = 51;
constexpr std::uint8_t MessageType = 53;
constexpr std::uint8_t ServerIdentifier = 54;
constexpr std::uint8_t ParameterRequestList = 55;
constexpr std::uint8_t End = 255;
}  // namespace DHCPOptionCode

// UDP ports of the client and the server.
constexpr std::uint16_t DHCPClientPort = 68;
constexpr std::uint16_t DHCPServerPort = 67;

}  // namespace Stack
}  // namespace Calverin
