#pragma once

#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <vector>

namespace Calverin {
namespace Testing {

using Bytes = std::vector<uint8_t>;
using std::size_t;

inline void Append(Bytes& b, std::initializer_list<uint8_t> bytes) { b.insert(b.end(), bytes); }
inline void Append16(Bytes& b, unsigned v) {
  b.push_back(static_cast<uint8_t>(v >> 8));
  b.push_back(static_cast<uint8_t>(v));
}

// Ethernet header: destination, source, then the EtherTypes given (VLAN tags
// get a tag control word 0x0064 each, the last one is the payload's type).
inline Bytes Ethernet(bool multicast, std::initializer_list<unsigned> etherTypes) {
  Bytes b = {static_cast<uint8_t>(multicast ? 0x01 : 0x00), 0x11, 0x22, 0x33, 0x44, 0x55,
             0x00, 0xAA, 0xBB, 0xCC, 0xDD, 0xEE};
  size_t i = 0;
  for (unsigned type : etherTypes) {
    Append16(b, type);
    if (++i < etherTypes.size()) Append16(b, 0x0064);
  }
  return b;
}

// IPv4 header of `ihl` words for protocol, addresses 10.0.0.1 -> 10.0.0.2,
// total length and checksum to be corrected by the code under test.
inline void AppendIPv4(Bytes& b, uint8_t protocol, unsigned ihl = 5, unsigned totalLength = 0) {
  Append(b, {static_cast<uint8_t>(0x40 | ihl), 0x00});
  Append16(b, totalLength);
  Append(b, {0x12, 0x34, 0x40, 0x00, 64, protocol, 0x00, 0x00, 10, 0, 0, 1, 10, 0, 0, 2});
  for (unsigned i = 5; i < ihl; ++i) Append(b, {0x01, 0x01, 0x01, 0x00});
}

inline void AppendIPv6(Bytes& b, uint8_t nextHeader, unsigned payloadLength = 0) {
  Append(b, {0x60, 0x00, 0x00, 0x00});
  Append16(b, payloadLength);
  Append(b, {nextHeader, 64});
  for (unsigned i = 0; i < 16; ++i) b.push_back(i == 0 ? 0xFE : static_cast<uint8_t>(i == 15 ? 1 : 0));
  for (unsigned i = 0; i < 16; ++i) b.push_back(i == 0 ? 0xFE : static_cast<uint8_t>(i == 15 ? 2 : 0));
}

inline void AppendUDP(Bytes& b, unsigned source, unsigned destination, unsigned length = 0) {
  Append16(b, source);
  Append16(b, destination);
  Append16(b, length);
  Append16(b, 0);
}

inline void AppendTCP(Bytes& b, unsigned source, unsigned destination) {
  Append16(b, source);
  Append16(b, destination);
  Append(b, {0, 0, 0, 1, 0, 0, 0, 0, 0x50, 0x10, 0xFF, 0xFF, 0, 0, 0, 0});
}

inline void Pad(Bytes& b, size_t size, uint8_t fill = 0) {
  while (b.size() < size) b.push_back(fill);
}

// A consistent IPv4/UDP frame of `size` bytes (lengths as the frame says).
inline Bytes UdpFrame(size_t size, unsigned sourcePort = 1000, unsigned destinationPort = 2000) {
  Bytes b = Ethernet(false, {0x0800});
  AppendIPv4(b, 17, 5, static_cast<unsigned>(size - 14));
  AppendUDP(b, sourcePort, destinationPort, static_cast<unsigned>(size - 34));
  for (size_t i = b.size(); i < size; ++i) b.push_back(static_cast<uint8_t>(i));
  return b;
}

inline uint16_t Read16(const uint8_t* p) { return static_cast<uint16_t>((p[0] << 8) | p[1]); }

// RFC 1071 sum check written out independently of the code under test.
inline uint32_t FoldedSum(const uint8_t* p, size_t n, uint32_t sum = 0) {
  for (size_t i = 0; i + 1 < n; i += 2) sum += Read16(p + i);
  if (n & 1) sum += static_cast<uint32_t>(p[n - 1]) << 8;
  while (sum >> 16) sum = (sum & 0xFFFF) + (sum >> 16);
  return sum;
}

}  // namespace Testing
}  // namespace Calverin
