/*
 * Mirrors the IPv4 header byte for byte, so a received or outgoing buffer can be read or filled
 * through it; the setters convert host values to network order and the getters convert back, while
 * the addresses stay as raw bytes.
 */
#pragma once

#include <Calverin/IPv4Address.h>
#include <Calverin/Stack/IPProtNum.h>

#include <arpa/inet.h>

#include <cstdint>

namespace Calverin {
namespace Stack {

// The 20-byte IPv4 header as it lies on the wire; every field is stored in network order,
// the accessors convert.
struct IPv4Header {
  // Flags are the top three bits and the offset the low 13 bits of the host-order value; for
  // example 0x2005 means more fragments follow, at byte offset 5 * 8 = 40.
  static constexpr std::uint16_t ReservedFlag = 0x8000;
  static constexpr std::uint16_t DontFragmentFlag = 0x4000;
  static constexpr std::uint16_t MoreFragmentsFlag = 0x2000;
  static constexpr std::uint16_t FragmentOffsetMask = 0x1fff;
  static constexpr std::uint8_t DefaultTimeToLive = 64;

  // Version in the high nibble, header length in 32-bit words in the low nibble.
  std::uint8_t versionAndHeaderLength = 0;
  std::uint8_t typeOfService = 0;
  std::uint16_t totalLength = 0;
  std::uint16_t identification = 0;
  std::uint16_t flagsAndFragmentOffset = 0;
  std::uint8_t timeToLive = 0;
  std::uint8_t protocol = 0;
  std::uint16_t checksum = 0;
  IPv4Address::Bytes source{};
  IPv4Address::Bytes destination{};

  std::uint8_t getVersion() const { return versionAndHeaderLength >> 4; }
  // In bytes (the field counts 32-bit words).
  unsigned getHeaderLength() const { return (versionAndHeaderLength & 0x0f) * 4u; }
  void setVersionAndHeaderLength(unsigned headerBytes) {
    // Always sets version 4 (0x40); headerBytes must be a multiple of 4 from 20 to 60, e.g. 24
    // gives 0x46; a remainder is dropped and 64 or more spills into the version nibble.
    versionAndHeaderLength = static_cast<std::uint8_t>(0x40 + headerBytes / 4);
  }

  std::uint16_t getTotalLength() const { return ntohs(totalLength); }
  void setTotalLength(std::uint16_t v) { totalLength = htons(v); }
  std::uint16_t getIdentification() const { return ntohs(identification); }
  void setIdentification(std::uint16_t v) { identification = htons(v); }
  std::uint16_t getFlagsAndFragmentOffset() const { return ntohs(flagsAndFragmentOffset); }
  void setFlagsAndFragmentOffset(std::uint16_t v) { flagsAndFragmentOffset = htons(v); }
  bool hasMoreFragments() const { return getFlagsAndFragmentOffset() & MoreFragmentsFlag; }
  bool hasDontFragment() const { return getFlagsAndFragmentOffset() & DontFragmentFlag; }
  // In bytes (the field counts 8-byte units).
  unsigned getFragmentOffset() const { return (getFlagsAndFragmentOffset() & FragmentOffsetMask) * 8u; }

  IPProtNum getProtocol() const { return static_cast<IPProtNum>(protocol); }
  void setProtocol(IPProtNum p) { protocol = static_cast<std::uint8_t>(p); }
  IPv4Address getSource() const { return IPv4Address(source); }
  void setSource(const IPv4Address& a) { source = a.bytes(); }
  IPv4Address getDestination() const { return IPv4Address(destination); }
  void setDestination(const IPv4Address& a) { destination = a.bytes(); }
};

// Stops the build if padding or field sizes move the struct off the wire layout it is overlaid on.
static_assert(sizeof(IPv4Header) == 20, "IPv4Header must match the wire layout");

}  // namespace Stack
}  // namespace Calverin
