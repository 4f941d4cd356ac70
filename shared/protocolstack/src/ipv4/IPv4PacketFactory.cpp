/*
 * Builds IPv4 headers and writes them in front of outgoing packets. IPv4PacketFactory keeps one
 * header template and option block per session, and gives each datagram the next identification.
 * MakeIPv4Packet serves callers without a session and draws identifications from one process-wide
 * counter. Both paths end in PrependHeader, which fills in the total length, the header length and
 * the checksum.
 */
#include <Calverin/Stack/IPv4PacketFactory.h>

#include <Calverin/Stack/IPv4Fragmentation.h>
#include <Calverin/Stack/Random.h>

#include <atomic>
#include <cstring>
#include <stdexcept>

namespace Calverin {
namespace Stack {

namespace {

// Identifications count up per session, i.e. per source, destination and protocol (RFC 6864
// §4), from a random start.
std::uint16_t RandomIdentification() { return static_cast<std::uint16_t>(GetRandomNumber(0, 0xffff)); }

// Options fill the header in 32-bit words, so a length of 12 passes, while 10, or anything above
// MaxLength, throws.
std::size_t CheckedOptionLength(std::size_t length) {
  if (length > IPv4OptionData::MaxLength || length % 4 != 0)
    throw std::invalid_argument("IPv4 option length must be a multiple of 4 and at most 40");
  return length;
}

// The total length field has 16 bits. A 65516-byte payload plus a 20-byte header gives 65536,
// which throws instead of wrapping to 0.
std::uint16_t CheckedTotalLength(std::size_t total) {
  if (total > 0xffff) throw std::length_error("IPv4 datagram longer than 65535 bytes");
  return static_cast<std::uint16_t>(total);
}

// Writes header and options in front of the packet, checksummed.
void PrependHeader(Packet& packet, IPv4Header header, const std::uint8_t* options, std::size_t optionLength) {
  // Header bytes including options, for example 20 + 8 = 28.
  const std::size_t h = sizeof(IPv4Header) + optionLength;
  // This is checked before prepend, so a throw leaves the packet unchanged.
  header.setTotalLength(CheckedTotalLength(packet.size() + h));
  header.setVersionAndHeaderLength(static_cast<unsigned>(h));
  // The checksum covers its own field, so the field must be zero while summing.
  header.checksum = 0;
  std::uint8_t* at = packet.prepend(h);
  std::memcpy(at, &header, sizeof header);
  std::memcpy(at + sizeof header, options, optionLength);
  // The sum runs over 32-bit words (28 bytes gives 7), and the result goes into header bytes
  // 10–11.
  const std::uint16_t sum = CalculateIPv4HeaderChecksum(at, h / 4);
  std::memcpy(at + 10, &sum, sizeof sum);
}

}  // namespace

IPv4PacketFactory::IPv4PacketFactory() {
  mHeader.timeToLive = IPv4Header::DefaultTimeToLive;
  mHeader.setIdentification(RandomIdentification());
}

// Only mOptionLength bytes are copied. The header's own time to live is replaced by the default; a
// different one has to be set afterwards with setTimeToLive.
IPv4PacketFactory::IPv4PacketFactory(const IPv4Header& header, const IPv4OptionData& options)
    : mHeader(header), mOptionLength(CheckedOptionLength(options.length)) {
  std::memcpy(mOptions.data(), options.data.data(), mOptionLength);
  mHeader.timeToLive = IPv4Header::DefaultTimeToLive;
  mHeader.setIdentification(RandomIdentification());
}

// The identification is raised before use, so a start of 100 sends 101. The header is passed by
// value, so the length and checksum fields in mHeader stay untouched.
void IPv4PacketFactory::prepend_header(Packet& packet) {
  const std::uint16_t previous = mHeader.getIdentification();
  mHeader.setIdentification(static_cast<std::uint16_t>(previous + 1));
  try {
    PrependHeader(packet, mHeader, mOptions.data(), mOptionLength);
  } catch (...) {
    // Rolling back lets the next datagram reuse the identification.
    mHeader.setIdentification(previous);  // nothing was sent under it
    throw;
  }
}

void MakeIPv4Packet(Packet& packet, IPProtNum protocol, const IPv4Address& source, const IPv4Address& destination,
                    const IPv4OptionData& options) {
  // This counter is shared by every caller and seeded once. fetch_add returns the value before the
  // increment and wraps from 65535 to 0.
  static std::atomic<std::uint16_t> nextIdentification{RandomIdentification()};
  const std::size_t optionLength = CheckedOptionLength(options.length);
  IPv4Header header;
  header.timeToLive = IPv4Header::DefaultTimeToLive;
  header.setProtocol(protocol);
  header.setSource(source);
  header.setDestination(destination);
  header.setIdentification(nextIdentification.fetch_add(1));
  PrependHeader(packet, header, options.data.data(), optionLength);
}

}  // namespace Stack
}  // namespace Calverin
