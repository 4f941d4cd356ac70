/*
 * Builds the fixed IPv6 header for sending and the 40-byte pseudo-header that upper-layer
 * checksums cover.
 */
#include <Calverin/Stack/IPv6Header.h>

#include <cstring>

namespace Calverin {
namespace Stack {

IPv6Header IPv6Header::Make(IPv6NextHeader nextHeader, const IPv6Address& source, const IPv6Address& destination,
                            std::uint8_t trafficClass) {
  IPv6Header header;
  // 0x60 puts version 6 in the top four bits; the traffic class is then merged in by
  // SetTrafficClass.
  header.mVersionClassLabel[0] = 0x60;
  SetTrafficClass(header.mVersionClassLabel.data(), trafficClass);
  header.mNextHeader = nextHeader;
  header.mHopLimit = DefaultHopLimit;
  header.mSource = source.bytes();
  header.mDestination = destination.bytes();
  return header;
}

IPv6PseudoHeader MakeIPv6PseudoHeader(const IPv6Address& source, const IPv6Address& destination,
                                      std::uint32_t upperLayerLength, IPv6NextHeader nextHeader) {
  // Value-initialised, so bytes 36 to 38 stay zero.
  IPv6PseudoHeader pseudo{};
  std::memcpy(pseudo.data(), source.data(), 16);
  std::memcpy(pseudo.data() + 16, destination.data(), 16);
  // The length is big-endian over bytes 32 to 35: 1280 gives 00 00 05 00.
  pseudo[32] = static_cast<std::uint8_t>(upperLayerLength >> 24);
  pseudo[33] = static_cast<std::uint8_t>(upperLayerLength >> 16);
  pseudo[34] = static_cast<std::uint8_t>(upperLayerLength >> 8);
  pseudo[35] = static_cast<std::uint8_t>(upperLayerLength);
  pseudo[39] = static_cast<std::uint8_t>(nextHeader);
  return pseudo;
}

}  // namespace Stack
}  // namespace Calverin
