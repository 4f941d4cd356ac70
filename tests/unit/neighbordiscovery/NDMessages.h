#pragma once

#include <Calverin/IPv6Address.h>
#include <Calverin/MACAddress.h>
#include <Calverin/Stack/ICMPv6Checksum.h>

#include <cstdint>
#include <vector>

namespace Calverin {
namespace Testing {

using Bytes = std::vector<std::uint8_t>;

inline IPv6Address IP6(const char* text) { return IPv6Address::FromString(text); }

inline void Append(Bytes& b, const IPv6Address& a) { b.insert(b.end(), a.bytes().begin(), a.bytes().end()); }
inline void Append(Bytes& b, const MACAddress& m) { b.insert(b.end(), m.bytes().begin(), m.bytes().end()); }
inline void Append32(Bytes& b, std::uint32_t v) {
  for (int shift = 24; shift >= 0; shift -= 8) b.push_back(static_cast<std::uint8_t>(v >> shift));
}

// The fixed IPv6 header of a packet carrying `payloadLength` bytes of ICMPv6.
inline Bytes IPv6Header(const IPv6Address& source, const IPv6Address& destination, std::size_t payloadLength,
                        std::uint8_t hopLimit = 255) {
  Bytes h = {0x60, 0, 0, 0, std::uint8_t(payloadLength >> 8), std::uint8_t(payloadLength), 58, hopLimit};
  Append(h, source);
  Append(h, destination);
  return h;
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

// An ICMPv6 message of the given type and code whose body follows the 4-byte header; the
// checksum is filled in for the addresses unless `goodChecksum` is false.
inline Bytes ICMPv6Message(std::uint8_t type, std::uint8_t code, const Bytes& body, const IPv6Address& source,
                           const IPv6Address& destination, bool goodChecksum = true) {
  Bytes m = {type, code, 0, 0};
  m.insert(m.end(), body.begin(), body.end());
  const auto sum = static_cast<std::uint16_t>(~Stack::SumICMPv6(source, destination, m.data(), m.size()));
  m[2] = static_cast<std::uint8_t>(sum >> 8);
  m[3] = static_cast<std::uint8_t>(sum ^ (goodChecksum ? 0 : 1));
  return m;
}

// The body of a router advertisement (after the 4-byte header) with these options.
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

}  // namespace Testing
}  // namespace Calverin
