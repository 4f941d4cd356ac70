#pragma once

#include <Calverin/IPv4Address.h>
#include <Calverin/Stack/IPProtNum.h>
#include <Calverin/Stack/IPv4Header.h>
#include <Calverin/Stack/IPv4OptionData.h>
#include <Calverin/Stack/Packet.h>

#include <array>
#include <cstdint>

namespace Calverin {
namespace Stack {

// The header maker of one IPv4 session: the header and options are prepared once; each
// packet gets its total length, the next identification and a fresh checksum. Every packet
// leaves with time to live 64; identifications start one above a random value.
class IPv4PacketFactory {
 public:
  IPv4PacketFactory();
  // Takes type of service, flags and fragment offset, protocol and addresses from the
  // template; throws std::invalid_argument for an option length above 40 or not a multiple of 4.
  IPv4PacketFactory(const IPv4Header& header, const IPv4OptionData& options);

  // Writes the next header in front of the packet's contents (a packet without storage gets
  // a buffer). Throws std::length_error when the datagram would exceed 65535 bytes.
  void prepend_header(Packet& packet);

  const IPv4Header& getHeader() const { return mHeader; }
  // For the packets from the next one on.
  void setTimeToLive(std::uint8_t ttl) { mHeader.timeToLive = ttl; }
  std::size_t getHeaderLength() const { return sizeof(IPv4Header) + mOptionLength; }

 private:
  IPv4Header mHeader;
  std::array<std::uint8_t, IPv4OptionData::MaxLength> mOptions{};
  std::uint64_t mOptionLength = 0;
};

// Prepends a complete header for a datagram sent without a session. Its identification is
// the next value of one counter shared by the whole process, which starts at a random value.
void MakeIPv4Packet(Packet& packet, IPProtNum protocol, const IPv4Address& source, const IPv4Address& destination,
                    const IPv4OptionData& options);

}  // namespace Stack
}  // namespace Calverin
