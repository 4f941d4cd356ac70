#include <Calverin/Stack/IPv6Decoder.h>

#include <Calverin/Logging/LogHelper.h>
#include <Calverin/Stack/Demangle.h>

#include <cstring>

namespace Calverin {
namespace Stack {

namespace {

using Chain = IPv6Decoder::ExtensionChain;

// The payload's offset behind the fixed header and its length, or the reason why the bytes
// do not hold it.
struct Layout {
  IPv6ValidationResult mResult;
  std::size_t mExtensionLength;
  std::size_t mPayloadLength;
};

Layout Measure(const IPv6Decoder& decoder) {
  if (decoder.size() < IPv6Decoder::HeaderLength) return {IPv6ValidationResult::BadHeaderLength, 0, 0};
  const std::size_t behind = decoder.size() - IPv6Decoder::HeaderLength;
  const Chain chain =
      IPv6Decoder::WalkExtensionHeaders(decoder.data() + IPv6Decoder::HeaderLength, behind, decoder.getNextHeader());
  if (chain.mEnd == Chain::End::Truncated) return {IPv6ValidationResult::BadExtensionHeader, chain.mLength, 0};
  const std::size_t field = decoder.getPayloadLength();
  // The payload length covers the extension headers (RFC 8200 §3); bytes past it are link padding.
  if (field < chain.mLength || field > behind) return {IPv6ValidationResult::BadPayloadLength, chain.mLength, 0};
  return {IPv6ValidationResult::Ok, chain.mLength, field - chain.mLength};
}

// An unsupported type ends the walk; the line says which of the two results it cut short.
void LogUnsupported(const char* what, IPv6NextHeader type) {
  if (!Logging::Detail::IsAllowed(Logging::WARNING) || !IPv6Decoder::GetUnsupportedNextHeaderLog().allow()) return;
  FV_LOG(WARNING) << GetTypeNameWithoutNamespaces<IPv6Decoder>() << ": Unable to get " << what
                  << " via unsupported NextHeader: " << type;
}

}  // namespace

std::ostream& operator<<(std::ostream& os, IPv6ValidationResult result) {
  switch (result) {
    case IPv6ValidationResult::Ok: return os << "Ok";
    case IPv6ValidationResult::BadHeaderLength: return os << "BadHeaderLength";
    case IPv6ValidationResult::BadExtensionHeader: return os << "BadExtensionHeader";
    case IPv6ValidationResult::BadPayloadLength: return os << "BadPayloadLength";
  }
  return os << static_cast<int>(result);
}

constexpr std::size_t IPv6Decoder::HeaderLength;

IPv6Decoder::ExtensionChain IPv6Decoder::WalkExtensionHeaders(const std::uint8_t* afterFixedHeader, std::size_t n,
                                                            IPv6NextHeader first) {
  IPv6NextHeader type = first;
  std::size_t total = 0;
  for (;;) {
    std::size_t length;
    switch (type) {
      // Options and routing headers give their length in 8-octet units beyond the first 8 (RFC 8200
      // §4.3, §4.4, §4.6).
      case IPv6NextHeader::HopByHopOptions:
      case IPv6NextHeader::RoutingHeader:
      case IPv6NextHeader::DestinationOptions:
        if (n - total < 2) return {type, total, Chain::End::Truncated};
        length = (std::size_t(afterFixedHeader[total + 1]) + 1) * 8;
        break;
      // There is no reassembly: the walk steps over a Fragment header (RFC 8200 §4.5), so a first
      // fragment reads as an upper-layer header with part of its data, a later one as data taken for
      // a header; the upper-layer checksum, computed over the whole datagram, normally rejects both.
      case IPv6NextHeader::FragmentHeader:
        length = 8;
        break;
      case IPv6NextHeader::TCP:
      case IPv6NextHeader::UDP:
      case IPv6NextHeader::ICMPv6:
      case IPv6NextHeader::NoNextHeader:
      case IPv6NextHeader::OSPFIGPHeader:
        return {type, total, Chain::End::UpperLayer};
      // Any other next header ends the walk unread; RFC 8200 §4 would answer an unrecognised one with
      // a parameter problem.
      default:
        return {type, total, Chain::End::Unsupported};
    }
    if (n - total < length) return {type, total, Chain::End::Truncated};
    type = static_cast<IPv6NextHeader>(afterFixedHeader[total]);
    total += length;
  }
}

IPv6NextHeader IPv6Decoder::getHlProtocol(const std::uint8_t* afterFixedHeader, std::size_t n,
                                          IPv6NextHeader first) {
  const ExtensionChain chain = WalkExtensionHeaders(afterFixedHeader, n, first);
  if (chain.mEnd == Chain::End::Unsupported) LogUnsupported("HL protocol", chain.mLast);
  return chain.mLast;
}

std::size_t IPv6Decoder::getExtensionLength(const std::uint8_t* afterFixedHeader, std::size_t n,
                                            IPv6NextHeader first) {
  const ExtensionChain chain = WalkExtensionHeaders(afterFixedHeader, n, first);
  if (chain.mEnd == Chain::End::Unsupported) LogUnsupported("Extension Length", chain.mLast);
  return chain.mLength;
}

LogLimiter& IPv6Decoder::GetUnsupportedNextHeaderLog() {
  static LogLimiter limiter;
  return limiter;
}

IPv6Header IPv6Decoder::getHeader() const {
  IPv6Header header;
  std::memcpy(&header, mData, sizeof header);
  return header;
}

IPv6NextHeader IPv6Decoder::getHlProtocol() const {
  if (mSize < HeaderLength) return IPv6NextHeader::NoNextHeader;
  return getHlProtocol(mData + HeaderLength, mSize - HeaderLength, getNextHeader());
}

std::size_t IPv6Decoder::getExtensionLength() const {
  if (mSize < HeaderLength) return 0;
  return getExtensionLength(mData + HeaderLength, mSize - HeaderLength, getNextHeader());
}

bool IPv6Decoder::isICMPv6() const {
  return mSize >= HeaderLength && WalkExtensionHeaders(mData + HeaderLength, mSize - HeaderLength,
                                                       getNextHeader()).mLast == IPv6NextHeader::ICMPv6;
}

const std::uint8_t* IPv6Decoder::getPayload() const { return GetPayload(*this).data; }

IPv6ValidationResult IPv6Decoder::validate() const { return Measure(*this).mResult; }

IPv6Address IPv6Decoder::Address(std::size_t at) const {
  IPv6Address::Bytes bytes;
  std::memcpy(bytes.data(), mData + at, bytes.size());
  return IPv6Address(bytes);
}

ReceivedBytes GetPayload(const IPv6Decoder& decoder) {
  const Layout layout = Measure(decoder);
  if (layout.mResult != IPv6ValidationResult::Ok) return ReceivedBytes(decoder.end(), 0, decoder.getReceiveTime());
  return ReceivedBytes(decoder.data() + IPv6Decoder::HeaderLength + layout.mExtensionLength, layout.mPayloadLength,
                       decoder.getReceiveTime());
}

}  // namespace Stack
}  // namespace Calverin
