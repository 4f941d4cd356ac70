/*
 * Builds the client's four outgoing DHCPv6 messages (Solicit, Request, Renew, Release) into a
 * Packet. Each builder starts from the same three options in Common, adds the one option its
 * message type needs, and passes the set to Write. Every option is wrapped as a
 * DHCPv6UnknownOption that carries its bytes as they are. The Packet grows at the front, so Write
 * prepends the options first and the four-byte header last, which leaves the header in front of
 * them.
 */
#include <Calverin/Stack/DHCPv6Messages.h>

#include <Calverin/Stack/DHCPv6Option.h>
#include <Calverin/Stack/DHCPv6Options.h>
#include <Calverin/Stack/DHCPv6Types.h>
#include <Calverin/Stack/Packet.h>

#include <memory>

namespace Calverin {
namespace Stack {

namespace {

using Codes = DHCPv6OptionCodes;
using Bytes = std::vector<std::uint8_t>;

// Options 23 and 24: the DNS servers and the domain search list.
const Bytes kOptionRequest = {0x00, 0x17, 0x00, 0x18};
const Bytes kElapsedTime = {0x00, 0x00};
const Bytes kRequestedIdentityAssociation = {0, 0, 0, 1, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff};

// Wraps raw bytes as an option with this code. DHCPv6Options::add stores by code, so adding a code
// that is already present replaces the earlier option.
void Add(DHCPv6Options& options, Codes code, const Bytes& body) {
  options.add(code, std::make_shared<DHCPv6UnknownOption>(static_cast<std::uint16_t>(code),
                                                          static_cast<std::uint16_t>(body.size()), body.data()));
}

// The header's three-byte transaction-id field carries the 16-bit id behind a zero byte: id 0x1234
// gives the bytes type, 0x00, 0x12, 0x34.
void Write(Packet& packet, DHCPv6MessageType type, std::uint16_t transactionId, const DHCPv6Options& options) {
  options.addToPacket(packet);
  std::uint8_t* header = packet.prepend(4);
  header[0] = static_cast<std::uint8_t>(type);
  header[1] = 0;
  header[2] = std::uint8_t(transactionId >> 8);
  header[3] = std::uint8_t(transactionId);
}

// Solicit and Request pass the fixed kRequestedIdentityAssociation; Renew and Release pass the
// IA_NA body that the caller kept from the server's Reply.
DHCPv6Options Common(const UniqueIdentifier& client, const Bytes& identityAssociation) {
  DHCPv6Options options;
  Add(options, Codes::OPTION_CLIENTID, client.bytes());
  Add(options, Codes::OPTION_IA_NA, identityAssociation);
  Add(options, Codes::OPTION_ORO, kOptionRequest);
  return options;
}

}  // namespace

// Only the Solicit carries an elapsed-time option, and it names no server.
void MakeDHCPv6Solicitation(Packet& packet, std::uint16_t transactionId, const UniqueIdentifier& client) {
  DHCPv6Options options = Common(client, kRequestedIdentityAssociation);
  Add(options, Codes::OPTION_ELAPSED_TIME, kElapsedTime);
  Write(packet, DHCPv6MessageType::SOLICIT, transactionId, options);
}

// Request names the server taken from the Advertise but still asks with the fixed identity
// association.
void MakeDHCPv6Request(Packet& packet, std::uint16_t transactionId, const UniqueIdentifier& client,
                       const UniqueIdentifier& server) {
  DHCPv6Options options = Common(client, kRequestedIdentityAssociation);
  Add(options, Codes::OPTION_SERVERID, server.bytes());
  Write(packet, DHCPv6MessageType::REQUEST, transactionId, options);
}

// Renew and Release build the same options and differ only in the message type.
void MakeDHCPv6Renew(Packet& packet, std::uint16_t transactionId, const UniqueIdentifier& client,
                     const UniqueIdentifier& server, const Bytes& identityAssociation) {
  DHCPv6Options options = Common(client, identityAssociation);
  Add(options, Codes::OPTION_SERVERID, server.bytes());
  Write(packet, DHCPv6MessageType::RENEW, transactionId, options);
}

void MakeDHCPv6Release(Packet& packet, std::uint16_t transactionId, const UniqueIdentifier& client,
                       const UniqueIdentifier& server, const Bytes& identityAssociation) {
  DHCPv6Options options = Common(client, identityAssociation);
  Add(options, Codes::OPTION_SERVERID, server.bytes());
  Write(packet, DHCPv6MessageType::RELEASE, transactionId, options);
}

}  // namespace Stack
}  // namespace Calverin
