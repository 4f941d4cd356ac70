#pragma once

#include <Calverin/IPv6Address.h>
#include <Calverin/MACAddress.h>

#include <boost/optional.hpp>

#include <cstddef>
#include <cstdint>

namespace Calverin {
namespace Stack {

// A read-only view of one received neighbour-discovery message (RFC 4861): the ICMPv6
// message and the fixed IPv6 header it came in. Valid while the received bytes live.
// Options (type, length in units of 8 bytes, data) start at a fixed offset per message type;
// an option is read only where it lies wholly inside the message.
class NeighborDiscoveryMessage {
 public:
  static constexpr std::uint8_t SourceLinkLayerAddress = 1;
  static constexpr std::uint8_t TargetLinkLayerAddress = 2;
  static constexpr std::uint8_t PrefixInformationOption = 3;

  // `ipv6Header` points at a whole 40-byte fixed header; `message` at `length` bytes.
  NeighborDiscoveryMessage(const std::uint8_t* ipv6Header, const std::uint8_t* message, std::size_t length,
                           std::size_t optionsOffset)
      : mHeader(ipv6Header), mMessage(message), mLength(length), mOptionsOffset(optionsOffset) {}

  const std::uint8_t* data() const { return mMessage; }
  std::size_t size() const { return mLength; }
  std::uint8_t getType() const { return mLength > 0 ? mMessage[0] : 0; }
  std::uint8_t getCode() const { return mLength > 1 ? mMessage[1] : 0; }
  std::uint8_t getHopLimit() const { return mHeader[7]; }
  IPv6Address getSource() const { return AddressAt(mHeader + 8); }
  IPv6Address getDestination() const { return AddressAt(mHeader + 24); }

  // Whether the message holds its fixed part, that is every byte before the options.
  bool hasFixedPart() const { return mLength >= mOptionsOffset; }
  // Whether an option header inside the message claims length 0 (RFC 4861 section 6.1.2
  // wants the whole message discarded then).
  bool hasZeroLengthOption() const;
  // The first option of the type, walking until the end or an option of type 0; null when
  // there is none. `minimum` bytes of it must lie inside the message.
  const std::uint8_t* findOption(std::uint8_t type, std::size_t minimum = 8) const;
  // The MAC of the first option of that type (1 source, 2 target link-layer address).
  boost::optional<MACAddress> getLinkLayerAddress(std::uint8_t type) const;

  // Calls f(option) for every option of the type, in message order, whose first `minimum`
  // bytes lie inside the message; same walk as findOption.
  template <typename F>
  void forEachOption(std::uint8_t type, std::size_t minimum, F&& f) const {
    for (std::size_t at = mOptionsOffset; at + 2 <= mLength;) {
      const std::uint8_t optionType = mMessage[at];
      const std::size_t optionLength = std::size_t(mMessage[at + 1]) * 8;
      if (optionType == 0 || optionLength == 0) return;
      if (optionType == type && at + minimum <= mLength && at + optionLength <= mLength) {
        if (!f(mMessage + at)) return;
      }
      at += optionLength;
    }
  }

  static IPv6Address AddressAt(const std::uint8_t* at);

 protected:
  const std::uint8_t* mHeader;
  const std::uint8_t* mMessage;
  std::size_t mLength;
  std::size_t mOptionsOffset;
};

}  // namespace Stack
}  // namespace Calverin
