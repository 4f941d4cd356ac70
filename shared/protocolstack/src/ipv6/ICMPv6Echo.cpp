/*
 * Builds ICMPv6 echo requests and replies in place: the caller's packet already holds the echo
 * data, and MakeEcho writes the 8-byte echo header in front of it. The checksum is taken over the
 * IPv6 pseudo-header as well, and the two public functions differ only in the type they pass.
 */
#include <Calverin/Stack/ICMPv6Echo.h>

#include "core/ICMPFatalCheck.h"

#include <Calverin/BigEndian.h>
#include <Calverin/Stack/ICMPChecksum.h>
#include <Calverin/Stack/ICMPv6Type.h>

#include <cstring>

namespace Calverin {
namespace Stack {

namespace {

constexpr std::size_t PseudoHeaderLength = 40;
constexpr std::uint8_t NextHeaderICMPv6 = 58;

void MakeEcho(Packet& packet, ICMPv6Type type, std::uint16_t identifier, std::uint16_t sequence,
              const IPv6Address& source, const IPv6Address& destination) {
  // The upper-layer length counts the echo header and its data: 56 bytes of data give 64, written
  // as the 16-bit halves 0x0000 and 0x0040 at offsets 32 and 34.
  const std::uint32_t upperLength = static_cast<std::uint32_t>(packet.size() + 8);
  // The pseudo-header goes in front of the echo header only while the sum is taken: both
  // are written into the headroom, then the pseudo-header is dropped again.
  std::uint8_t* at = packet.prepend(PseudoHeaderLength + 8);
  std::memcpy(at, source.bytes().data(), 16);
  std::memcpy(at + 16, destination.bytes().data(), 16);
  Write16(at + 32, static_cast<std::uint16_t>(upperLength >> 16));
  Write16(at + 34, static_cast<std::uint16_t>(upperLength));
  at[36] = at[37] = at[38] = 0;
  at[39] = NextHeaderICMPv6;
  std::uint8_t* header = at + PseudoHeaderLength;
  header[0] = static_cast<std::uint8_t>(type);
  header[1] = 0;
  // The checksum field is zeroed before summing so its old contents stay out of the sum; it is
  // overwritten once the sum is known.
  Write16(header + 2, 0);
  Write16(header + 4, identifier);
  Write16(header + 6, sequence);
  // Storing the complement of the ones'-complement sum over pseudo-header, echo header and data
  // makes the same sum come out as 0xffff.
  Write16(header + 2, static_cast<std::uint16_t>(~CheckSum16(packet.data(), packet.size())));
  CALVERIN_ICMP_FATAL_CHECK(CheckSum16(packet.data(), packet.size()) == 0xffff);
  packet.getPacketBuffer()->resize(packet.size() - PseudoHeaderLength);
}

}  // namespace

void MakeICMPv6EchoRequest(Packet& packet, std::uint16_t identifier, std::uint16_t sequence,
                           const IPv6Address& source, const IPv6Address& destination) {
  MakeEcho(packet, ICMPv6Type::EchoRequest, identifier, sequence, source, destination);
}

void MakeICMPv6EchoReply(Packet& packet, std::uint16_t identifier, std::uint16_t sequence,
                         const IPv6Address& source, const IPv6Address& destination) {
  MakeEcho(packet, ICMPv6Type::EchoReply, identifier, sequence, source, destination);
}

}  // namespace Stack
}  // namespace Calverin
