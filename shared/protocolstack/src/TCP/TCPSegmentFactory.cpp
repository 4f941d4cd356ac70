/*
 * Builds TCP headers in front of payloads and computes the Internet checksum with the IP
 * pseudo-header. A factory holds the ports and addresses of one direction. Each push fills in the
 * remaining header fields, prepends the header, and writes the checksum by adding the caller's
 * payload sum to the header's own. Receivers use TCPChecksumFold and compare its result with
 * 0xFFFF.
 */
#include <Calverin/Stack/TCPSegmentFactory.h>

#include <Calverin/BigEndian.h>
#include <Calverin/Stack/PacketBuffer.h>

#include <cassert>
#include <cstring>

namespace Calverin {
namespace Stack {

namespace {
std::uint32_t PseudoHeaderSum(const IPAddress& source, const IPAddress& destination, std::size_t length) {
  std::uint32_t sum = 0;
  sum = TCPPayloadSum(source.bytes().data(), source.getLength(), sum);
  sum = TCPPayloadSum(destination.bytes().data(), destination.getLength(), sum);
  // 6 is the TCP protocol number. IPv6 carries a 32-bit length, so its upper half joins the sum as
  // well.
  sum += 6;
  if (source.isIPv6()) {
    sum += static_cast<std::uint32_t>(length >> 16);
  }
  sum += static_cast<std::uint32_t>(length & 0xFFFF);
  return sum;
}

std::uint16_t Fold(std::uint64_t sum) {
  while (sum >> 16) sum = (sum & 0xFFFF) + (sum >> 16);
  return static_cast<std::uint16_t>(sum);
}
}  // namespace

std::uint32_t TCPPayloadSum(const std::uint8_t* data, std::size_t length, std::uint32_t sum) {
  std::size_t i = 0;
  for (; i + 1 < length; i += 2) sum += std::uint32_t(data[i]) << 8 | data[i + 1];
  // An odd final byte counts as the high half of a zero-padded word: bytes 12 34 56 sum to 0x1234
  // + 0x5600.
  if (i < length) sum += std::uint32_t(data[i]) << 8;
  return sum;
}

std::uint16_t TCPChecksumFold(const IPAddress& source, const IPAddress& destination, const std::uint8_t* segment,
                              std::size_t length) {
  std::uint64_t sum = PseudoHeaderSum(source, destination, length);
  // In chunks, so that the 32-bit partial sums cannot overflow.
  for (std::size_t at = 0; at < length; at += 32768)
    sum += TCPPayloadSum(segment + at, std::min<std::size_t>(32768, length - at));
  return Fold(sum);
}

TCPSegmentFactory::TCPSegmentFactory(std::uint16_t localPort, std::uint16_t remotePort, const IPAddress& localAddress,
                                     const IPAddress& remoteAddress)
    : mSource(localAddress), mDestination(remoteAddress) {
  Write16(&mHeader[0], localPort);
  Write16(&mHeader[2], remotePort);
}

void TCPSegmentFactory::push(Packet& packet, TCPSequenceNumber seq, TCPAcknowledgmentNumber ack,
                             TCPWindowSize window, TCPFlags flags, const TCPOptionData& options,
                             std::uint32_t payloadSum) {
  assert(options.size() <= 40 && "mOptionSize <= 40");
  assert(options.size() % 4 == 0 && "inOptionData.size() % sizeof(uint32_t) == 0");
  Write32(&mHeader[4], seq);
  Write32(&mHeader[8], ack);
  if (options.size() != 0) std::memcpy(&mHeader[20], options.mBytes.data(), 40);
  mOptionSize = options.size();
  const std::size_t headerLength = 20 + mOptionSize;
  // The data offset, in 32-bit words, goes in the top four bits: one 4-byte option makes a 24-byte
  // header and an offset of 6.
  Write16(&mHeader[12], static_cast<std::uint16_t>((headerLength / 4) << 12 | flags));
  Write16(&mHeader[14], window);
  Write16(&mHeader[16], 0);
  Write16(&mHeader[18], 0);
  const std::size_t payloadLength = packet.size();
  packet.push_front(mHeader.data(), headerLength);
  const std::size_t length = headerLength + payloadLength;
  // The header length is a multiple of 4, so the payload's 16-bit words stay aligned and its
  // precomputed sum can be added as it is.
  std::uint64_t sum = std::uint64_t(PseudoHeaderSum(mSource, mDestination, length)) + payloadSum;
  sum += TCPPayloadSum(packet.data(), headerLength);
  Write16(packet.data() + 16, static_cast<std::uint16_t>(~Fold(sum)));
}

}  // namespace Stack
}  // namespace Calverin
