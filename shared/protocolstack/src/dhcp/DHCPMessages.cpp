#include <Calverin/Stack/DHCPMessages.h>

#include <Calverin/Stack/DHCPMessageTypes.h>
#include <Calverin/Stack/Packet.h>

#include <cstring>

namespace Calverin {
namespace Stack {

namespace {

constexpr std::uint8_t kBroadcastFlags[2] = {0x80, 0x00};
constexpr std::uint8_t kPlainFlags[2] = {0x00, 0x00};
constexpr std::uint8_t kMagicCookie[4] = {0x63, 0x82, 0x53, 0x63};

DHCPOption TypeOption(DHCPMessageType type) {
  return DHCPOption(DHCPOptionCode::MessageType, {static_cast<std::uint8_t>(type)});
}

DHCPOption AddressOption(std::uint8_t code, const IPv4Address& address) {
  return DHCPOption(code, std::vector<std::uint8_t>(address.bytes().begin(), address.bytes().end()));
}

// The 240-byte header in front of the options already written.
void PrependHeader(Packet& packet, std::uint32_t xid, const MACAddress& mac, std::uint16_t secs, bool broadcast,
                   const IPv4Address& ciaddr) {
  std::uint8_t* h = packet.prepend(240);
  std::memset(h, 0, 240);
  h[0] = static_cast<std::uint8_t>(DHCPopCode::BOOTREQUEST);
  h[1] = static_cast<std::uint8_t>(DHCPhType::ETHERNET);
  h[2] = static_cast<std::uint8_t>(DHCPhLen::ETHERNET_MAC);
  h[4] = static_cast<std::uint8_t>(xid >> 24);
  h[5] = static_cast<std::uint8_t>(xid >> 16);
  h[6] = static_cast<std::uint8_t>(xid >> 8);
  h[7] = static_cast<std::uint8_t>(xid);
  h[8] = static_cast<std::uint8_t>(secs >> 8);
  h[9] = static_cast<std::uint8_t>(secs);
  // The broadcast bit (RFC 2131 §4.1) asks the server to answer by broadcast, for a client that
  // cannot take unicast before it is configured.
  std::memcpy(h + 10, broadcast ? kBroadcastFlags : kPlainFlags, 2);
  std::memcpy(h + 12, ciaddr.data(), 4);
  std::memcpy(h + 28, mac.data(), 6);
  // The options start with the magic cookie 99.130.83.99 (RFC 2131 §3, RFC 2132 §2).
  std::memcpy(h + 236, kMagicCookie, 4);
}

void Make(Packet& packet, std::uint32_t xid, const MACAddress& mac, std::uint16_t secs, const DHCPOptions& options,
          bool broadcast, const IPv4Address& ciaddr) {
  options.addToPacket(packet);
  PrependHeader(packet, xid, mac, secs, broadcast, ciaddr);
}

}  // namespace

void MakeDHCPDiscover(Packet& packet, std::uint32_t xid, const MACAddress& mac, std::uint16_t secs,
                      DHCPOptions& options, bool broadcast) {
  options.add(TypeOption(DHCPMessageType::DISCOVER));
  Make(packet, xid, mac, secs, options, broadcast, IPv4Address());
}

void MakeDHCPRequest(Packet& packet, std::uint32_t xid, const MACAddress& mac, const IPv4Address& requested,
                     const IPv4Address& serverIdentifier, std::uint16_t secs, DHCPOptions& options, bool broadcast) {
  options.add(TypeOption(DHCPMessageType::REQUEST));
  // SELECTING (RFC 2131 §4.3.2): the requested address and the chosen server's identifier, ciaddr 0.
  options.add(AddressOption(DHCPOptionCode::RequestedAddress, requested));
  options.add(AddressOption(DHCPOptionCode::ServerIdentifier, serverIdentifier));
  Make(packet, xid, mac, secs, options, broadcast, IPv4Address());
}

void MakeDHCPRenewRequest(Packet& packet, std::uint32_t xid, const MACAddress& mac, const IPv4Address& current,
                          std::uint16_t secs, DHCPOptions& options) {
  options.add(TypeOption(DHCPMessageType::REQUEST));
  // RFC 2131 §4.3.2 has RENEWING and REBINDING fill in ciaddr only; this request carries the
  // requested address option (50) as well. Renewing unicasts it to the server, rebinding
  // broadcasts it.
  options.add(AddressOption(DHCPOptionCode::RequestedAddress, current));
  Make(packet, xid, mac, secs, options, false, current);
}

void MakeDHCPRebindRequest(Packet& packet, std::uint32_t xid, const MACAddress& mac, const IPv4Address& current,
                           std::uint16_t secs, DHCPOptions& options) {
  MakeDHCPRenewRequest(packet, xid, mac, current, secs, options);
}

void MakeDHCPRelease(Packet& packet, std::uint32_t xid, const MACAddress& mac, const IPv4Address& leased,
                     const IPv4Address& serverIdentifier) {
  DHCPOptions options;
  options.add(TypeOption(DHCPMessageType::RELEASE));
  options.add(AddressOption(DHCPOptionCode::ServerIdentifier, serverIdentifier));
  Make(packet, xid, mac, 0, options, true, leased);
}

}  // namespace Stack
}  // namespace Calverin
