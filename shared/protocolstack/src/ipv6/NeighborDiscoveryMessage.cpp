/*
 * Reads neighbour discovery messages: addresses at raw offsets, the walk over the option area, and
 * link-layer address options.
 */
#include <Calverin/Stack/NeighborDiscoveryMessage.h>

#include <cstring>

namespace Calverin {
namespace Stack {

constexpr std::uint8_t NeighborDiscoveryMessage::SourceLinkLayerAddress;
constexpr std::uint8_t NeighborDiscoveryMessage::TargetLinkLayerAddress;
constexpr std::uint8_t NeighborDiscoveryMessage::PrefixInformationOption;

IPv6Address NeighborDiscoveryMessage::AddressAt(const std::uint8_t* at) {
  IPv6Address::Bytes bytes;
  std::memcpy(bytes.data(), at, bytes.size());
  return IPv6Address(bytes);
}

bool NeighborDiscoveryMessage::hasZeroLengthOption() const {
  // Each option is type, then length in 8-byte units; a zero length would never advance the walk.
  // The walk stops where fewer than two bytes remain.
  for (std::size_t at = mOptionsOffset; at + 2 <= mLength; at += std::size_t(mMessage[at + 1]) * 8) {
    if (mMessage[at + 1] == 0) return true;
  }
  return false;
}

const std::uint8_t* NeighborDiscoveryMessage::findOption(std::uint8_t type, std::size_t minimum) const {
  const std::uint8_t* found = nullptr;
  forEachOption(type, minimum, [&found](const std::uint8_t* option) {
    found = option;
    return false;
  });
  return found;
}

boost::optional<MACAddress> NeighborDiscoveryMessage::getLinkLayerAddress(std::uint8_t type) const {
  // A link-layer option needs at least one 8-byte unit: type, length, then the six-byte MAC copied
  // from offset 2.
  const std::uint8_t* option = findOption(type, 8);
  if (!option) return boost::none;
  MACAddress::Bytes bytes;
  std::memcpy(bytes.data(), option + 2, bytes.size());
  return MACAddress(bytes);
}

}  // namespace Stack
}  // namespace Calverin
