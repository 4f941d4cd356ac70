#pragma once

#include <Calverin/IPv6Address.h>
#include <Calverin/Logging/Logger.h>
#include <Calverin/Stack/ICMPChecksum.h>
#include <Calverin/Stack/IPv6Header.h>
#include <Calverin/Stack/IPv6Lifetime.h>
#include <Calverin/Stack/Packet.h>

#include <cstdint>
#include <iostream>
#include <vector>

namespace Calverin {
namespace Testing {

using Bytes = std::vector<std::uint8_t>;

inline IPv6Address A(const char* text) { return IPv6Address::FromString(text); }

inline const IPv6Address kAddressA = IPv6Address::FromString("2001:db8::a");
inline const IPv6Address kAddressB = IPv6Address::FromString("2001:db8:1::b");

// A steady-clock instant well inside the clock's range, so that lifetimes can run either way
// from it.
inline const Stack::IPv6TimePoint kT0 = Stack::IPv6TimePoint(std::chrono::hours(24 * 365));

// An extension header of the walk's kinds: next header, length byte, then zeros up to
// (length byte + 1) x 8 bytes.
inline Bytes Extension(std::uint8_t next, std::uint8_t lengthByte = 0) {
  Bytes b((lengthByte + 1u) * 8u, 0);
  b[0] = next;
  b[1] = lengthByte;
  return b;
}

// A fragment header: always 8 bytes.
inline Bytes Fragment(std::uint8_t next, std::uint16_t offsetAndFlags = 0) {
  return {next, 0, std::uint8_t(offsetAndFlags >> 8), std::uint8_t(offsetAndFlags), 0, 0, 0x12, 0x34};
}

inline Bytes Concat(std::initializer_list<Bytes> parts) {
  Bytes out;
  for (const Bytes& p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}

// A fixed header with the given fields and a payload length of the bytes behind it (unless
// one is given), followed by them.
inline Bytes IPv6Packet(std::uint8_t nextHeader, const Bytes& behind, std::uint8_t trafficClass = 0,
                        std::uint32_t flowLabel = 0, std::uint8_t hopLimit = 64, const IPv6Address& source = kAddressA,
                        const IPv6Address& destination = kAddressB, int payloadLength = -1) {
  const std::uint16_t length = static_cast<std::uint16_t>(payloadLength < 0 ? behind.size() : payloadLength);
  Bytes b = {std::uint8_t(0x60 | trafficClass >> 4),
             std::uint8_t((trafficClass & 0x0f) << 4 | ((flowLabel >> 16) & 0x0f)),
             std::uint8_t(flowLabel >> 8),
             std::uint8_t(flowLabel),
             std::uint8_t(length >> 8),
             std::uint8_t(length),
             nextHeader,
             hopLimit};
  b.insert(b.end(), source.bytes().begin(), source.bytes().end());
  b.insert(b.end(), destination.bytes().begin(), destination.bytes().end());
  b.insert(b.end(), behind.begin(), behind.end());
  return b;
}

// An ICMPv6 message with its checksum set for the two addresses.
inline Bytes ICMPv6Message(std::uint8_t type, const Bytes& body, const IPv6Address& source = kAddressA,
                           const IPv6Address& destination = kAddressB) {
  Bytes m = {type, 0, 0, 0};
  m.insert(m.end(), body.begin(), body.end());
  const Stack::IPv6PseudoHeader pseudo = Stack::MakeIPv6PseudoHeader(
      source, destination, static_cast<std::uint32_t>(m.size()), Stack::IPv6NextHeader::ICMPv6);
  const auto sum = static_cast<std::uint16_t>(~Stack::CheckSum16(m.data(), m.size(), Stack::CheckSum16(pseudo.data(), pseudo.size())));
  m[2] = std::uint8_t(sum >> 8);
  m[3] = std::uint8_t(sum);
  return m;
}

// In a death test's child: the fatal check's line goes to standard error, where the test
// looks for it.
inline void LogToStandardError() {
  Logging::Logger::Instance().setFlushFunction(
      [](const Logging::LogLine& line) { std::cerr << line.second << std::endl; });
}

inline Bytes BytesOf(const Stack::Packet& p) { return Bytes(p.data(), p.data() + p.size()); }

inline Stack::Packet PacketOf(const Bytes& payload) {
  Stack::Packet p;
  if (!payload.empty()) p.push_front(payload.data(), payload.size());
  return p;
}

// An Ethernet frame (IPv6 EtherType) around the packet, for tshark.
inline Bytes EthernetIPv6Frame(const Bytes& packet) {
  Bytes f = {0x33, 0x33, 0, 0, 0, 1, 0x02, 0x11, 0x22, 0x33, 0x44, 0x55, 0x86, 0xdd};
  f.insert(f.end(), packet.begin(), packet.end());
  return f;
}

}  // namespace Testing
}  // namespace Calverin
