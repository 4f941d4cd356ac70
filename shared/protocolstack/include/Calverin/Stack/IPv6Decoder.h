#pragma once

#include <Calverin/IPv6Address.h>
#include <Calverin/LogLimiter.h>
#include <Calverin/Stack/IPv6Header.h>
#include <Calverin/Stack/IPv6NextHeader.h>
#include <Calverin/Stack/IPv6ValidationResult.h>
#include <Calverin/Stack/ReceivedBytes.h>

#include <chrono>
#include <cstddef>
#include <cstdint>

namespace Calverin {
namespace Stack {

// A read-only view of one received IPv6 packet: the first byte of its fixed header, the bytes
// received from there to the end of the frame and the receive time. It owns and copies
// nothing and checks nothing when it is made; the field accessors need the 40-byte header,
// the payload needs validate() == Ok (the layer's validator drops every other packet).
class IPv6Decoder {
 public:
  using TimePoint = std::chrono::system_clock::time_point;

  static constexpr std::size_t HeaderLength = sizeof(IPv6Header);

  // Where the extension-header walk stopped and what it stepped over.
  struct ExtensionChain {
    enum class End : std::uint8_t {
      UpperLayer,   // a transport protocol or NoNextHeader
      Unsupported,  // a type the walk does not step over, taken as the upper layer
      Truncated,    // an extension header that runs past the bytes
    };
    IPv6NextHeader mLast;
    std::size_t mLength;
    End mEnd;
  };

  IPv6Decoder(const std::uint8_t* data, std::size_t size, TimePoint receiveTime = TimePoint())
      : mData(data), mSize(size), mReceiveTime(receiveTime) {}
  explicit IPv6Decoder(const ReceivedData& received)
      : IPv6Decoder(GetReceivedBytes(received).data, GetReceivedBytes(received).length,
                    GetReceivedBytes(received).receiveTime) {}

  const std::uint8_t* data() const { return mData; }
  std::size_t size() const { return mSize; }
  const std::uint8_t* end() const { return mData + mSize; }
  TimePoint getReceiveTime() const { return mReceiveTime; }

  std::uint8_t getVersion() const { return mData[0] >> 4; }
  std::uint8_t getTrafficClass() const { return IPv6Header::GetTrafficClass(mData); }
  std::uint32_t getFlowLabel() const { return IPv6Header::GetFlowLabel(mData); }
  // The field: every byte behind the fixed header, extension headers included.
  std::uint16_t getPayloadLength() const { return std::uint16_t(mData[4] << 8 | mData[5]); }
  // Byte 6: the first next header of the chain.
  IPv6NextHeader getNextHeader() const { return static_cast<IPv6NextHeader>(mData[6]); }
  std::uint8_t getHopLimit() const { return mData[7]; }
  IPv6Address getSource() const { return Address(8); }
  IPv6Address getDestination() const { return Address(24); }
  IPv6Header getHeader() const;

  // The upper-layer protocol behind the extension headers of this packet, and their length
  // (NoNextHeader and 0 for fewer bytes than the fixed header).
  IPv6NextHeader getHlProtocol() const;
  std::size_t getExtensionLength() const;
  bool isICMPv6() const;
  // Behind the extension headers (the end of the bytes when validate() fails).
  const std::uint8_t* getPayload() const;

  // The walk over the chain that starts at `afterFixedHeader` (n bytes to the end of the
  // received bytes) with `first` (the fixed header's next header). It never reads beyond the
  // n bytes. An unsupported type ends it with one WARNING line (capped by the log limiter):
  // getHlProtocol returns that type as the upper layer, getExtensionLength the bytes before it.
  static IPv6NextHeader getHlProtocol(const std::uint8_t* afterFixedHeader, std::size_t n, IPv6NextHeader first);
  static std::size_t getExtensionLength(const std::uint8_t* afterFixedHeader, std::size_t n, IPv6NextHeader first);
  // The same walk without log lines.
  static ExtensionChain WalkExtensionHeaders(const std::uint8_t* afterFixedHeader, std::size_t n,
                                             IPv6NextHeader first);
  // The cap of the walk's WARNING lines, which received packets drive.
  static LogLimiter& GetUnsupportedNextHeaderLog();

  // Ok when the fixed header, every extension header and the payload lie within the bytes.
  IPv6ValidationResult validate() const;

 private:
  IPv6Address Address(std::size_t at) const;

  const std::uint8_t* mData;
  std::size_t mSize;
  TimePoint mReceiveTime;
};

inline IPv6ValidationResult Validate(const IPv6Decoder& decoder) { return decoder.validate(); }

// The upper-layer payload, from behind the extension headers for the payload length less
// the extension headers, with the receive time; empty when validate() fails, so that nothing
// beyond the received bytes is ever handed up.
ReceivedBytes GetPayload(const IPv6Decoder& decoder);

}  // namespace Stack
}  // namespace Calverin
