#pragma once

#include <Calverin/Stack/UniqueIdentifier.h>

#include <cstdint>
#include <vector>

namespace Calverin {
namespace Stack {

class Packet;

// The client's messages, each written whole into an empty packet: the 4-byte header (type,
// 0, the 16-bit transaction id) and the options in descending order of code. The IA_NA
// of Solicit and Request asks for one address (IAID 1, T1 and T2 left to the server);
// Renew and Release carry the IA_NA body as the server sent it.
void MakeDHCPv6Solicitation(Packet& packet, std::uint16_t transactionId, const UniqueIdentifier& client);
void MakeDHCPv6Request(Packet& packet, std::uint16_t transactionId, const UniqueIdentifier& client,
                       const UniqueIdentifier& server);
void MakeDHCPv6Renew(Packet& packet, std::uint16_t transactionId, const UniqueIdentifier& client,
                     const UniqueIdentifier& server, const std::vector<std::uint8_t>& identityAssociation);
void MakeDHCPv6Release(Packet& packet, std::uint16_t transactionId, const UniqueIdentifier& client,
                       const UniqueIdentifier& server, const std::vector<std::uint8_t>& identityAssociation);

}  // namespace Stack
}  // namespace Calverin
