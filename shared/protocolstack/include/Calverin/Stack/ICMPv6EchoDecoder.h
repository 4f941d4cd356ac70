#pragma once

#include <Calverin/Stack/ICMPv6Decoder.h>
#include <Calverin/Stack/ICMPv6Type.h>

#include <cstddef>
#include <cstdint>

namespace Calverin {
namespace Stack {

// A read-only view of a received ICMPv6 message as the IPv6 layer hands it to the echo
// protocol; the IPv6 layer has checked its length and checksum. Valid while the bytes live.
class ICMPv6EchoDecoder : public ICMPv6Decoder {
 public:
  static constexpr std::size_t HeaderLength = 8;

  using ICMPv6Decoder::ICMPv6Decoder;

  bool isEcho() const { return getType() == ICMPv6Type::EchoRequest || getType() == ICMPv6Type::EchoReply; }
  // Echo messages only; any other type throws std::logic_error.
  std::uint16_t getIdentifier() const;
  std::uint16_t getSequenceNumber() const;
  const std::uint8_t* getPayload() const { return data() + HeaderLength; }
  std::size_t getPayloadLength() const { return size() - HeaderLength; }
};

}  // namespace Stack
}  // namespace Calverin
