#pragma once

#include <Calverin/IPAddress.h>
#include <Calverin/Stack/Packet.h>
#include <Calverin/Stack/TCPOptionData.h>

#include <array>
#include <cstdint>

namespace Calverin {
namespace Stack {

using TCPSequenceNumber = std::uint32_t;
using TCPAcknowledgmentNumber = std::uint32_t;
using TCPWindowSize = std::uint16_t;
using TCPFlags = std::uint8_t;

// Writes the TCP header of one connection, with its options and checksum, in front of
// a payload. The local address's family selects the pseudo-header.
class TCPSegmentFactory {
 public:
  TCPSegmentFactory(std::uint16_t localPort, std::uint16_t remotePort, const IPAddress& localAddress,
                    const IPAddress& remoteAddress);

  // payloadSum: the unfolded 16-bit ones'-complement sum of the payload (0 when empty).
  void push(Packet& packet, TCPSequenceNumber seq, TCPAcknowledgmentNumber ack, TCPWindowSize window,
            TCPFlags flags, const TCPOptionData& options, std::uint32_t payloadSum);

  std::size_t getOptionSize() const { return mOptionSize; }

 private:
  std::size_t mOptionSize = 0;
  IPAddress mSource;
  IPAddress mDestination;
  std::array<std::uint8_t, 60> mHeader{};
};

// The RFC 1071 partial sum of the bytes (big-endian words, an odd last byte padded), unfolded.
std::uint32_t TCPPayloadSum(const std::uint8_t* data, std::size_t length, std::uint32_t sum = 0);
// The ones'-complement sum of the pseudo-header and the segment, folded to 16 bits;
// 0xFFFF for a segment whose checksum verifies.
std::uint16_t TCPChecksumFold(const IPAddress& source, const IPAddress& destination, const std::uint8_t* segment,
                              std::size_t length);

}  // namespace Stack
}  // namespace Calverin
