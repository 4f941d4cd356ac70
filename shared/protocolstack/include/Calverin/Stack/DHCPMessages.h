#pragma once

#include <Calverin/IPv4Address.h>
#include <Calverin/MACAddress.h>
#include <Calverin/Stack/DHCPOptions.h>

#include <cstdint>

namespace Calverin {
namespace Stack {

class Packet;

// The client's messages: each writes its options and END, then the 240-byte header, in front
// of the packet's content; xid and secs in host order. The first four add their own options
// to the caller's set (replacing the same codes), which keeps them afterwards.
void MakeDHCPDiscover(Packet& packet, std::uint32_t xid, const MACAddress& mac, std::uint16_t secs,
                      DHCPOptions& options, bool broadcast);
void MakeDHCPRequest(Packet& packet, std::uint32_t xid, const MACAddress& mac, const IPv4Address& requested,
                     const IPv4Address& serverIdentifier, std::uint16_t secs, DHCPOptions& options, bool broadcast);
void MakeDHCPRenewRequest(Packet& packet, std::uint32_t xid, const MACAddress& mac, const IPv4Address& current,
                          std::uint16_t secs, DHCPOptions& options);
void MakeDHCPRebindRequest(Packet& packet, std::uint32_t xid, const MACAddress& mac, const IPv4Address& current,
                           std::uint16_t secs, DHCPOptions& options);
// Broadcast flag, ciaddr the leased address, secs 0, and only options 54 (the server that
// granted the lease, which RFC 2131 requires and servers look for) and 53.
void MakeDHCPRelease(Packet& packet, std::uint32_t xid, const MACAddress& mac, const IPv4Address& leased,
                     const IPv4Address& serverIdentifier);

}  // namespace Stack
}  // namespace Calverin
