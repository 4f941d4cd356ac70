#pragma once

#include <Calverin/Stack/Packet.h>

#include <cstdint>
#include <vector>

namespace Calverin {
namespace Stack {

// The RFC 791 header checksum over `words` 32-bit words of `header` (whose checksum field
// the caller has zeroed), as the 16-bit value to store in the header's checksum field.
std::uint16_t CalculateIPv4HeaderChecksum(const unsigned char* header, unsigned long words);

// Appends to outFragments the fragments of `packet` (which starts with its IPv4 header),
// each at most `mtu` bytes. Every fragment repeats the whole header with its options; the
// don't-fragment and reserved flags are cleared. A packet without payload gives no fragment.
// Throws std::logic_error "MTU <= Header Size!" when the MTU leaves no room for payload, and
// std::invalid_argument for a packet whose header does not fit its bytes.
void FragmentIPv4Packet(const std::vector<unsigned char>& packet, unsigned int mtu,
                        std::vector<std::vector<unsigned char>>& outFragments);

// Joins fragments given in order into one datagram with the first fragment's header
// (more-fragments cleared, length and checksum recomputed). No fragments: an empty vector.
std::vector<unsigned char> DefragmentIPv4Packet(const std::vector<std::vector<unsigned char>>& fragments);

// The fragments of a packet that starts with its IPv4 header, as new packets each holding
// one fragment, time-stamped with the system clock when made (FragmentIPv4Packet's rules).
std::vector<Packet> MakeIPv4FragmentPackets(const Packet& packet, unsigned int mtu);

}  // namespace Stack
}  // namespace Calverin
