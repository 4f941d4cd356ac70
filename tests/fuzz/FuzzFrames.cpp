/*
 * Builds the bytes of frames from the fuzzers' peer. A vector is started with the Ethernet header,
 * then IPv4 and UDP headers are appended to it in that order. Each length field is big-endian and
 * counts everything after the header start.
 */
#include "FuzzFrames.h"

#include <Calverin/Stack/IPv4Fragmentation.h>
#include <Calverin/Stack/IPv4Header.h>

namespace Calverin {
namespace Fuzzing {

const MACAddress kSenderMAC({0x02, 0x00, 0x00, 0x00, 0x00, 0x0b});

std::vector<std::uint8_t> EthernetHeader(const MACAddress& destination, const MACAddress& source,
                                         std::uint16_t etherType) {
  std::vector<std::uint8_t> f(destination.bytes().begin(), destination.bytes().end());
  f.insert(f.end(), source.bytes().begin(), source.bytes().end());
  // The EtherType goes out high byte first: 0x0800 becomes 0x08, 0x00.
  f.push_back(static_cast<std::uint8_t>(etherType >> 8));
  f.push_back(static_cast<std::uint8_t>(etherType));
  return f;
}

void AppendIPv4Header(std::vector<std::uint8_t>& frame, const IPv4Address& source, const IPv4Address& destination,
                      std::uint8_t protocol, std::uint8_t timeToLive, std::size_t payload,
                      std::uint16_t identification) {
  Stack::IPv4Header h;
  h.setVersionAndHeaderLength(20);
  // The total length includes the 20-byte header, so a 100-byte payload gives 120.
  h.setTotalLength(static_cast<std::uint16_t>(20 + payload));
  h.setIdentification(identification);
  h.timeToLive = timeToLive;
  h.protocol = protocol;
  h.setSource(source);
  h.setDestination(destination);
  // The checksum is taken only after every other field is set, so it covers their final values.
  h.checksum = Stack::CalculateIPv4HeaderChecksum(reinterpret_cast<const unsigned char*>(&h), 5);
  const auto* bytes = reinterpret_cast<const std::uint8_t*>(&h);
  // The struct's bytes are copied as they lie in memory, so the setters above decide the wire
  // order.
  frame.insert(frame.end(), bytes, bytes + sizeof h);
}

void AppendUDPHeader(std::vector<std::uint8_t>& frame, std::uint16_t sourcePort, std::uint16_t destinationPort,
                     std::size_t payload) {
  // The UDP length counts its own 8-byte header: a 10-byte payload gives 18, written 0x00, 0x12.
  const std::size_t length = 8 + payload;
  // The two trailing zero bytes are the checksum, which UDP over IPv4 reads as none.
  frame.insert(frame.end(), {std::uint8_t(sourcePort >> 8), std::uint8_t(sourcePort), std::uint8_t(destinationPort >> 8),
                             std::uint8_t(destinationPort), std::uint8_t(length >> 8), std::uint8_t(length), 0, 0});
}

}  // namespace Fuzzing
}  // namespace Calverin
