#pragma once

#include <Calverin/IPv4Address.h>
#include <Calverin/MACAddress.h>

#include <arpa/inet.h>

#include <cstdint>
#include <ostream>

namespace Calverin {
namespace Stack {

// The ARP operation code; any 16-bit value is representable.
enum class ARPOperation : std::uint16_t {
  ARPRequest = 1,
  ARPResponse = 2,
};

// "ARPRequest", "ARPResponse", otherwise "ARPOperation(<number>)".
std::ostream& operator<<(std::ostream& os, ARPOperation operation);

// The 28-byte ARP message for Ethernet and IPv4 addresses as it lies on the wire
// (multi-byte fields in network order).
struct ARPHeader {
  static constexpr std::uint16_t HardwareTypeEthernet = 1;
  static constexpr std::uint16_t ProtocolTypeIPv4 = 0x0800;

  std::uint16_t htype = 0;
  std::uint16_t ptype = 0;
  std::uint8_t hlen = 0;
  std::uint8_t plen = 0;
  std::uint16_t oper = 0;
  MACAddress::Bytes sha{};
  IPv4Address::Bytes spa{};
  MACAddress::Bytes tha{};
  IPv4Address::Bytes tpa{};

  const std::uint8_t* bytes() const { return reinterpret_cast<const std::uint8_t*>(this); }
  ARPOperation getOperation() const { return static_cast<ARPOperation>(ntohs(oper)); }
};

static_assert(sizeof(ARPHeader) == 28, "ARPHeader must match the wire layout");

// Nine "FIELD: value" lines without a final line break.
std::ostream& operator<<(std::ostream& os, const ARPHeader& header);

// A request from (mac, ip) for the MAC address of `target`.
ARPHeader MakeARPRequest(const MACAddress& mac, const IPv4Address& ip, const IPv4Address& target);
// A reply from (mac, ip) to (targetMAC, targetIP).
ARPHeader MakeARPReply(const MACAddress& mac, const IPv4Address& ip, const MACAddress& targetMAC,
                       const IPv4Address& targetIP);
// An announcement of ip as a request: the target is the sender's own address, THA zero.
ARPHeader MakeGratuitousARPRequest(const MACAddress& mac, const IPv4Address& ip);
// An announcement of ip as a reply: THA and TPA repeat the sender's own addresses.
ARPHeader MakeGratuitousARPReply(const MACAddress& mac, const IPv4Address& ip);

}  // namespace Stack
}  // namespace Calverin
