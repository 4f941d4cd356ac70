#pragma once

#include <Calverin/IPv6Address.h>
#include <Calverin/Stack/FatalCheck.h>
#include <Calverin/Stack/ICMPChecksum.h>
#include <Calverin/Stack/ICMPv6Decoder.h>
#include <Calverin/Stack/ICMPv6Header.h>
#include <Calverin/Stack/IPv6Decoder.h>
#include <Calverin/Stack/IPv6Header.h>

#include <cstring>

namespace Calverin {
namespace Stack {

// The ICMPv6 message of a received IPv6 packet, viewed as MessageDecoder (ICMPv6Decoder, or a
// decoder of one message type), with the upper-layer pseudo-header of the packet that its
// checksum covers. The packet must carry ICMPv6 (IPv6Decoder::isICMPv6()).
template <typename MessageDecoder, typename Header>
class ICMPv6SubProtocolDecoder : public MessageDecoder {
 public:
  explicit ICMPv6SubProtocolDecoder(const IPv6Decoder& inIPv6Decoder)
      : MessageDecoder(CheckedPayload(inIPv6Decoder)),
        mPseudoHeader(MakeIPv6PseudoHeader(inIPv6Decoder.getSource(), inIPv6Decoder.getDestination(),
                                           static_cast<std::uint32_t>(this->size()), IPv6NextHeader::ICMPv6)) {}

  const IPv6PseudoHeader& getPseudoHeader() const { return mPseudoHeader; }
  IPv6Address getSource() const { return Address(0); }
  IPv6Address getDestination() const { return Address(16); }

  // The message holds at least its Header.
  bool isComplete() const { return this->size() >= sizeof(Header); }
  // Complete, and the checksum over pseudo-header and message verifies (RFC 4443 section 2.3).
  bool hasValidChecksum() const {
    return isComplete() &&
           CheckSum16(this->data(), this->size(), CheckSum16(mPseudoHeader.data(), mPseudoHeader.size())) == 0xffff;
  }

 private:
  static ReceivedBytes CheckedPayload(const IPv6Decoder& inIPv6Decoder) {
    CALVERIN_STACK_FATAL_CHECK(inIPv6Decoder.isICMPv6());
    return GetPayload(inIPv6Decoder);
  }
  IPv6Address Address(std::size_t at) const {
    IPv6Address::Bytes bytes;
    std::memcpy(bytes.data(), mPseudoHeader.data() + at, bytes.size());
    return IPv6Address(bytes);
  }

  IPv6PseudoHeader mPseudoHeader;
};

// The view the ICMPv6 dispatcher decodes every received message with.
using ICMPv6MessageDecoder = ICMPv6SubProtocolDecoder<ICMPv6Decoder, ICMPv6Header>;

}  // namespace Stack
}  // namespace Calverin
