/*
 * Builds IPv6 Neighbor Discovery messages (neighbour solicitations, neighbour advertisements and
 * router solicitations) and prepends each one to a packet. Every builder fills a zeroed fixed-size
 * array whose first byte is the ICMPv6 type. It places the target address at offset 8 and any
 * link-layer option after the fixed part, then hands the bytes to PrependICMPv6Message along with
 * the source and destination that the checksum covers. The finished packet is then summed again,
 * and any result other than 0xffff is fatal. Neighbour solicitations throw on a multicast target
 * before anything is written to the packet.
 */
#include <Calverin/Stack/NeighborDiscoveryMessages.h>

#include <Calverin/Stack/FatalCheck.h>

#include <Calverin/Stack/ICMPv6Checksum.h>
#include <Calverin/Stack/ICMPv6Type.h>
#include <Calverin/Stack/NeighborDiscoveryMessage.h>

#include <array>
#include <cstring>
#include <sstream>
#include <stdexcept>

namespace Calverin {
namespace Stack {

namespace {

// Advertisement flag byte with the Solicited (0x40) and Override (0x20) bits set and the Router
// bit (0x80) clear.
constexpr std::uint8_t SolicitedAndOverride = 0x60;

// An ICMPv6 message of `Length` bytes: type, code 0, checksum and the rest zero for now.
template <std::size_t Length>
std::array<std::uint8_t, Length> Message(ICMPv6Type type) {
  // Value-initialised, so the code byte, the checksum and the reserved bytes all start at zero
  // until the prepend step sets the checksum.
  std::array<std::uint8_t, Length> m{};
  m[0] = static_cast<std::uint8_t>(type);
  return m;
}

// Copies the 16 bytes of an IPv6 address, so the caller must leave 16 bytes of room at `at`.
void PutAddress(std::uint8_t* at, const IPv6Address& address) { std::memcpy(at, address.data(), 16); }

void PutLinkLayerOption(std::uint8_t* at, std::uint8_t type, const MACAddress& mac) {
  at[0] = type;
  // Option lengths count 8-octet units (RFC 4861 §4.6): type, length and a 6-byte MAC fill one.
  at[1] = 1;
  std::memcpy(at + 2, mac.data(), 6);
}

void CheckTarget(const IPv6Address& target) {
  // A group is no neighbour: a multicast target is invalid (RFC 4861 §7.1.1).
  if (target.bytes()[0] != 0xff) return;
  std::ostringstream text;
  text << "NeighborSolicitation: invalid target IP : " << target;
  throw std::runtime_error(text.str());
}

// Writes the message in front of the packet and checks the checksum it got.
template <std::size_t Length>
void Prepend(Packet& packet, const std::array<std::uint8_t, Length>& message, const IPv6Address& source,
             const IPv6Address& destination) {
  PrependICMPv6Message(packet, message.data(), message.size(), source, destination);
  // Summing a packet that already holds its correct checksum gives all ones in ones'-complement
  // arithmetic, so any other value means the prepended bytes are inconsistent.
  CALVERIN_STACK_FATAL_CHECK(SumICMPv6(source, destination, packet.data(), packet.size()) == 0xffff);
}

}  // namespace

void MakeNeighborSolicitation(Packet& packet, const IPv6Address& source, const IPv6Address& destination,
                              const IPv6Address& target) {
  CheckTarget(target);
  // 24 bytes: the 4-byte ICMPv6 header, 4 reserved bytes and the 16-byte target at offset 8, with
  // no option.
  auto m = Message<24>(ICMPv6Type::NeighborSolicitation);
  PutAddress(&m[8], target);
  Prepend(packet, m, source, destination);
}

void MakeNeighborSolicitation(Packet& packet, const IPv6Address& source, const IPv6Address& destination,
                              const IPv6Address& target, const MACAddress& mac) {
  CheckTarget(target);
  // 32 bytes: the 24-byte solicitation plus one 8-byte Source Link-Layer Address option at offset
  // 24.
  auto m = Message<32>(ICMPv6Type::NeighborSolicitation);
  PutAddress(&m[8], target);
  PutLinkLayerOption(&m[24], NeighborDiscoveryMessage::SourceLinkLayerAddress, mac);
  Prepend(packet, m, source, destination);
}

void MakeNeighborAdvertisement(Packet& packet, const IPv6Address& source, const IPv6Address& destination,
                               const IPv6Address& target, const MACAddress& mac) {
  // Defaults to Solicited and Override, which marks a reply to a solicitation that replaces any
  // cached mapping.
  MakeNeighborAdvertisement(packet, source, destination, target, mac, SolicitedAndOverride);
}

void MakeNeighborAdvertisement(Packet& packet, const IPv6Address& source, const IPv6Address& destination,
                               const IPv6Address& target, const MACAddress& mac, std::uint8_t flags) {
  auto m = Message<32>(ICMPv6Type::NeighborAdvertisement);
  // The flags take the first byte after the checksum, and the other three reserved bytes stay
  // zero.
  m[4] = flags;
  PutAddress(&m[8], target);
  PutLinkLayerOption(&m[24], NeighborDiscoveryMessage::TargetLinkLayerAddress, mac);
  Prepend(packet, m, source, destination);
}

void MakeRouterSolicitation(Packet& packet, const IPv6Address& source, const IPv6Address& destination) {
  // 8 bytes: the ICMPv6 header and 4 reserved bytes, with no option.
  Prepend(packet, Message<8>(ICMPv6Type::RouterSolicitation), source, destination);
}

void MakeRouterSolicitation(Packet& packet, const IPv6Address& source, const IPv6Address& destination,
                            const MACAddress& mac) {
  // 16 bytes: the 8-byte solicitation plus the source link-layer option at offset 8.
  auto m = Message<16>(ICMPv6Type::RouterSolicitation);
  PutLinkLayerOption(&m[8], NeighborDiscoveryMessage::SourceLinkLayerAddress, mac);
  Prepend(packet, m, source, destination);
}

}  // namespace Stack
}  // namespace Calverin
