#pragma once

// Headers the receive-path fuzzers put around their inputs, built byte by byte so that the
// layers under test see exactly what a peer would send.
#include <Calverin/IPv4Address.h>
#include <Calverin/MACAddress.h>

#include <cstddef>
#include <cstdint>
#include <vector>

namespace Calverin {
namespace Fuzzing {

// The peer that sends what the fuzzers make up.
extern const MACAddress kSenderMAC;

// Destination, source and type: the start of a frame.
std::vector<std::uint8_t> EthernetHeader(const MACAddress& destination, const MACAddress& source,
                                         std::uint16_t etherType);

// A 20-byte header of an unfragmented datagram with `payload` bytes after it, checksum right.
void AppendIPv4Header(std::vector<std::uint8_t>& frame, const IPv4Address& source, const IPv4Address& destination,
                      std::uint8_t protocol, std::uint8_t timeToLive, std::size_t payload,
                      std::uint16_t identification = 0);

// A UDP header with `payload` bytes after it and no checksum.
void AppendUDPHeader(std::vector<std::uint8_t>& frame, std::uint16_t sourcePort, std::uint16_t destinationPort,
                     std::size_t payload);

}  // namespace Fuzzing
}  // namespace Calverin
