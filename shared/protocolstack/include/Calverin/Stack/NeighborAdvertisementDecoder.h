#pragma once

#include <Calverin/Stack/NeighborDiscoveryMessage.h>

namespace Calverin {
namespace Stack {

// A received neighbour advertisement (ICMPv6 type 136): the flags R, S and O, 3 reserved
// bytes, the target address, then options.
class NeighborAdvertisementDecoder : public NeighborDiscoveryMessage {
 public:
  static constexpr std::size_t FixedLength = 24;
  static constexpr std::uint8_t RouterFlag = 0x80;
  static constexpr std::uint8_t SolicitedFlag = 0x40;
  static constexpr std::uint8_t OverrideFlag = 0x20;

  NeighborAdvertisementDecoder(const std::uint8_t* ipv6Header, const std::uint8_t* message, std::size_t length)
      : NeighborDiscoveryMessage(ipv6Header, message, length, FixedLength) {}

  // Messages with their fixed part only.
  std::uint8_t getFlags() const { return mMessage[4]; }
  bool isSolicited() const { return (getFlags() & SolicitedFlag) != 0; }
  IPv6Address getTarget() const { return AddressAt(mMessage + 8); }
};

}  // namespace Stack
}  // namespace Calverin
