/*
 * Builds outgoing UDP datagrams in place by prepending an 8-byte header with ports, length and the
 * Internet checksum to the payload in a Packet. The IPv4 and IPv6 entry points differ only in the
 * pseudo-header word sum they pass to Finish, which adds the header and payload words to it and
 * folds the total.
 */
#include <Calverin/Stack/UDPPacket.h>

#include <Calverin/Stack/UDPHeader.h>

#include <arpa/inet.h>

#include <cstring>
#include <stdexcept>

namespace Calverin {
namespace Stack {

namespace {

// Adds big-endian 16-bit words without folding carries; bytes 01 02 03 give 0x0102 + 0x0300 =
// 0x0402.
std::uint32_t SumWords(const std::uint8_t* data, std::size_t length) {
  std::uint32_t sum = 0;
  std::size_t i = 0;
  for (; i + 1 < length; i += 2) sum += std::uint32_t(data[i] << 8 | data[i + 1]);
  if (i < length) sum += std::uint32_t(data[i] << 8);  // odd length: padded with a zero byte
  return sum;
}

// Writes the header in front of the payload; `pseudo` is the pseudo-header's word sum.
void Finish(Packet& packet, std::uint16_t sourcePort, std::uint16_t destinationPort, std::uint32_t pseudo) {
  const std::size_t length = packet.size() + sizeof(UDPHeader);
  if (length > 0xffff) throw std::length_error("UDP datagram longer than 65535 bytes");
  UDPHeader header;
  header.sourcePort = htons(sourcePort);
  header.destinationPort = htons(destinationPort);
  header.length = htons(static_cast<std::uint16_t>(length));
  std::uint8_t* at = packet.prepend(sizeof header);
  std::memcpy(at, &header, sizeof header);
  std::uint32_t sum = pseudo + SumWords(at, length);
  // One fold can leave a single carry, which the next step removes: 0x1FFFF folds to 0x10000 and
  // then becomes 0x0001.
  sum = (sum >> 16) + (sum & 0xffff);
  if (sum > 0xffff) sum -= 0xffff;
  std::uint16_t checksum = static_cast<std::uint16_t>(~sum);
  // A computed zero goes out as 0xffff, because a zero UDP checksum field means no checksum was
  // sent.
  if (checksum == 0) checksum = 0xffff;
  const std::uint16_t wire = htons(checksum);
  std::memcpy(at + 6, &wire, 2);
}

}  // namespace

void MakeUDPv4Packet(Packet& packet, std::uint16_t sourcePort, std::uint16_t destinationPort,
                     const IPv4Address& source, const IPv4Address& destination) {
  const std::uint32_t length = static_cast<std::uint32_t>(packet.size() + sizeof(UDPHeader));
  // IPv4 pseudo-header: both addresses, protocol number 17 and the UDP length, summed as words.
  const std::uint32_t pseudo = SumWords(source.data(), 4) + SumWords(destination.data(), 4) + 17 + length;
  Finish(packet, sourcePort, destinationPort, pseudo);
}

void MakeUDPv6Packet(Packet& packet, std::uint16_t sourcePort, std::uint16_t destinationPort,
                     const IPv6Address& source, const IPv6Address& destination) {
  const std::uint32_t length = static_cast<std::uint32_t>(packet.size() + sizeof(UDPHeader));
  // The IPv6 pseudo-header holds a 32-bit length, so it is added as its two 16-bit halves.
  const std::uint32_t pseudo = SumWords(source.bytes().data(), 16) + SumWords(destination.bytes().data(), 16) +
                               (length >> 16) + (length & 0xffff) + 17;
  Finish(packet, sourcePort, destinationPort, pseudo);
}

void MakeUDPPacket(Packet& packet, std::uint16_t sourcePort, std::uint16_t destinationPort, const IPAddress& source,
                   const IPAddress& destination) {
  // The source's family picks the pseudo-header, and the destination is converted to that same
  // family.
  if (source.isIPv6())
    return MakeUDPv6Packet(packet, sourcePort, destinationPort, source.toIPv6Address(), destination.toIPv6Address());
  MakeUDPv4Packet(packet, sourcePort, destinationPort, source.toIPv4Address(), destination.toIPv4Address());
}

}  // namespace Stack
}  // namespace Calverin
