#pragma once

#include <Calverin/IPv6Address.h>
#include <Calverin/Stack/IPv6NextHeader.h>

#include <array>
#include <cstddef>
#include <cstdint>

namespace Calverin {
namespace Stack {

// The fixed 40-byte IPv6 header exactly as on the wire (RFC 8200): bytes only, so it has no
// padding and may be copied to and from any position of a packet.
struct IPv6Header {
  static constexpr std::uint8_t DefaultHopLimit = 255;

  // Version, traffic class and flow label.
  std::array<std::uint8_t, 4> mVersionClassLabel{};
  // Every byte behind the fixed header, extension headers included.
  std::array<std::uint8_t, 2> mPayloadLength{};
  IPv6NextHeader mNextHeader = IPv6NextHeader::HopByHopOptions;
  std::uint8_t mHopLimit = 0;
  IPv6Address::Bytes mSource{};
  IPv6Address::Bytes mDestination{};

  // Version 6, the traffic class, flow label 0, payload length 0 (the sender fills it),
  // hop limit 255.
  static IPv6Header Make(IPv6NextHeader nextHeader, const IPv6Address& source, const IPv6Address& destination,
                         std::uint8_t trafficClass);

  std::uint8_t getVersion() const { return mVersionClassLabel[0] >> 4; }
  std::uint8_t getTrafficClass() const { return GetTrafficClass(mVersionClassLabel.data()); }
  std::uint32_t getFlowLabel() const { return GetFlowLabel(mVersionClassLabel.data()); }
  std::uint16_t getPayloadLength() const { return std::uint16_t(mPayloadLength[0] << 8 | mPayloadLength[1]); }
  void setPayloadLength(std::uint16_t length) {
    mPayloadLength = {static_cast<std::uint8_t>(length >> 8), static_cast<std::uint8_t>(length)};
  }
  IPv6Address getSource() const { return IPv6Address(mSource); }
  IPv6Address getDestination() const { return IPv6Address(mDestination); }

  // Field access on header bytes in place (at least the first 4, or 6 for the length).
  static std::uint8_t GetTrafficClass(const std::uint8_t* header) {
    return static_cast<std::uint8_t>((header[0] & 0x0f) << 4 | header[1] >> 4);
  }
  static std::uint32_t GetFlowLabel(const std::uint8_t* header) {
    return std::uint32_t(header[1] & 0x0f) << 16 | std::uint32_t(header[2]) << 8 | header[3];
  }
  // Keeps the version nibble.
  static void SetTrafficClass(std::uint8_t* header, std::uint8_t trafficClass) {
    header[0] = static_cast<std::uint8_t>((header[0] & 0xf0) | trafficClass >> 4);
    header[1] = static_cast<std::uint8_t>((trafficClass & 0x0f) << 4 | (header[1] & 0x0f));
  }
  // The low 20 bits of the label; the higher ones are ignored.
  static void SetFlowLabel(std::uint8_t* header, std::uint32_t label) {
    header[1] = static_cast<std::uint8_t>((header[1] & 0xf0) | ((label >> 16) & 0x0f));
    header[2] = static_cast<std::uint8_t>(label >> 8);
    header[3] = static_cast<std::uint8_t>(label);
  }
  static void SetPayloadLength(std::uint8_t* header, std::uint16_t length) {
    header[4] = static_cast<std::uint8_t>(length >> 8);
    header[5] = static_cast<std::uint8_t>(length);
  }
};

static_assert(sizeof(IPv6Header) == 40, "IPv6Header must match the wire layout");

// The upper-layer pseudo-header of RFC 8200 section 8.1 that checksums of ICMPv6, UDP and TCP
// over IPv6 cover: source, destination, the upper-layer length (32 bits), three zero bytes
// and the next header.
using IPv6PseudoHeader = std::array<std::uint8_t, 40>;
IPv6PseudoHeader MakeIPv6PseudoHeader(const IPv6Address& source, const IPv6Address& destination,
                                      std::uint32_t upperLayerLength, IPv6NextHeader nextHeader);

}  // namespace Stack
}  // namespace Calverin
