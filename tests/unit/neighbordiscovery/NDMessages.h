#pragma once

#include "../ipv6types/IPv6TestPackets.h"

#include <Calverin/IPv6Address.h>
#include <Calverin/MACAddress.h>
#include <Calverin/Stack/ICMPv6Checksum.h>

#include <cstdint>
#include <vector>

namespace Calverin {
namespace Testing {

inline IPv6Address IP6(const char* text) { return IPv6Address::FromString(text); }

inline void Append(Bytes& b, const IPv6Address& a) { b.insert(b.end(), a.bytes().begin(), a.bytes().end()); }
inline void Append(Bytes& b, const MACAddress& m) { b.insert(b.end(), m.bytes().begin(), m.bytes().end()); }
inline void Append32(Bytes& b, std::uint32_t v) {
  for (int shift = 24; shift >= 0; shift -= 8) b.push_back(static_cast<std::uint8_t>(v >> shift));
}

// A link-layer address option (1 source, 2 target).
inline Bytes LinkLayerOption(std::uint8_t type, const MACAddress& mac) {
  Bytes o = {type, 1};
  Append(o, mac);
  return o;
}

// A prefix information option.
inline Bytes PrefixOption(const IPv6Address& prefix, std::uint8_t length, std::uint8_t flags, std::uint32_t valid,
                          std::uint32_t preferred) {
  Bytes o = {3, 4, length, flags};
  Append32(o, valid);
  Append32(o, preferred);
  Append32(o, 0);
  Append(o, prefix);
  return o;
}

// The body of a router advertisement (behind the 4-byte ICMPv6 header) with these options.
inline Bytes RouterAdvertisementBody(std::uint16_t lifetime, const Bytes& options = {}) {
  Bytes b = {64, 0, std::uint8_t(lifetime >> 8), std::uint8_t(lifetime), 0, 0, 0, 0, 0, 0, 0, 0};
  b.insert(b.end(), options.begin(), options.end());
  return b;
}

// The body of a neighbour solicitation or advertisement.
inline Bytes NeighborBody(std::uint8_t flags, const IPv6Address& target, const Bytes& options = {}) {
  Bytes b = {flags, 0, 0, 0};
  Append(b, target);
  b.insert(b.end(), options.begin(), options.end());
  return b;
}

// A received neighbour-discovery packet: the fixed header and the ICMPv6 message behind it.
struct NDPacket {
  Bytes bytes;

  const std::uint8_t* header() const { return bytes.data(); }
  const std::uint8_t* message() const { return bytes.data() + 40; }
  std::size_t messageSize() const { return bytes.size() - 40; }
  template <typename Decoder>
  Decoder view() const {
    return Decoder(header(), message(), messageSize());
  }
};

// An ICMPv6 message of the type with a right checksum (unless `goodChecksum` is false) in a
// packet from source to destination.
inline NDPacket NDMessage(std::uint8_t type, const Bytes& body, const IPv6Address& source,
                          const IPv6Address& destination, std::uint8_t hopLimit = 255, std::uint8_t code = 0,
                          bool goodChecksum = true) {
  Bytes m = ICMPv6Message(type, body, source, destination);
  m[1] = code;
  m[2] = m[3] = 0;
  const auto sum = static_cast<std::uint16_t>(~Stack::SumICMPv6(source, destination, m.data(), m.size()));
  m[2] = static_cast<std::uint8_t>(sum >> 8);
  m[3] = static_cast<std::uint8_t>(sum ^ (goodChecksum ? 0 : 1));
  return {IPv6Packet(58, m, 0, 0, hopLimit, source, destination)};
}

}  // namespace Testing
}  // namespace Calverin
