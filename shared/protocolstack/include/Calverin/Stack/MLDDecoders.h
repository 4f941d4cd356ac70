#pragma once

#include <Calverin/IPv6Address.h>
#include <Calverin/Stack/IPv6Header.h>
#include <Calverin/Stack/MLDTypes.h>
#include <Calverin/Stack/ReceivedBytes.h>

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <ostream>
#include <set>

namespace Calverin {
namespace Stack {

class IPv6Decoder;

// A read-only view of one received MLD message (from the ICMPv6 type on) with the IPv6
// pseudo-header that its checksum covers. A small value: a message is first viewed as an
// MLDv2LegacyDecoder and then copied into the decoder of its kind. Nothing is copied from the
// packet, so a view must not outlive it; accessors need the bytes that Validate checked.
class MLDMessageDecoder {
 public:
  using TimePoint = ReceivedBytes::TimePoint;

  // The packet must carry ICMPv6.
  explicit MLDMessageDecoder(const IPv6Decoder& packet);
  MLDMessageDecoder(const std::uint8_t* data, std::size_t size, const IPv6Address& source,
                    const IPv6Address& destination, TimePoint receiveTime = TimePoint());

  const std::uint8_t* data() const { return mData; }
  std::size_t size() const { return mSize; }
  TimePoint getReceiveTime() const { return mReceiveTime; }
  IPv6Address getSource() const { return pseudoAddress(0); }
  IPv6Address getDestination() const { return pseudoAddress(16); }

  std::uint8_t getRawType() const { return mData[0]; }
  std::uint16_t getChecksum() const { return read16(2); }
  // Over pseudo-header and message, checksum included, the sum folds to 0xFFFF.
  bool hasValidChecksum() const;

  bool isMulticastListenerQuery() const { return getRawType() == 130; }
  bool isVersion2MulticastListenerReport() const { return getRawType() == 143; }
  // Bytes 8 to 23; not for an MLDv2 report.
  IPv6Address getMulticastAddress() const;
  // A query for the unspecified address.
  bool isGeneralQuery() const;
  // A query of exactly 24 bytes.
  bool isVersion1MulticastListenerQuery() const;

 protected:
  std::uint16_t read16(std::size_t at) const { return static_cast<std::uint16_t>(mData[at] << 8 | mData[at + 1]); }
  IPv6Address readAddress(std::size_t at) const;

 private:
  IPv6Address pseudoAddress(std::size_t at) const;

  const std::uint8_t* mData;
  std::size_t mSize;
  TimePoint mReceiveTime;
  IPv6PseudoHeader mPseudoHeader;
};

// Any MLD message: type, checksum and, for types 130 to 132, the multicast address.
class MLDv2LegacyDecoder : public MLDMessageDecoder {
 public:
  using MLDMessageDecoder::MLDMessageDecoder;
  void printImpl(std::ostream& os) const;
};

// The 24-byte MLDv1 query.
class MLDInteropListenerQueryDecoder : public MLDMessageDecoder {
 public:
  explicit MLDInteropListenerQueryDecoder(const MLDMessageDecoder& message) : MLDMessageDecoder(message) {}
  // Milliseconds, as sent.
  std::uint16_t getMaximumResponseDelay() const { return read16(4); }
  void printImpl(std::ostream& os) const;
};

// The MLDv2 query, 28 bytes and 16 per source.
class MLDv2ListenerQueryDecoder : public MLDMessageDecoder {
 public:
  static constexpr std::size_t HeaderLength = 28;

  explicit MLDv2ListenerQueryDecoder(const MLDMessageDecoder& message) : MLDMessageDecoder(message) {}
  MLDv2Multi16ValueCode getMaximumResponseCode() const { return {read16(4)}; }
  bool getSFlag() const { return (data()[24] & 0x08) != 0; }
  std::uint8_t getQRV() const { return data()[24] & 0x07; }
  MLDv2Multi8ValueCode getQQIC() const { return {data()[25]}; }
  std::uint16_t getNumberOfSources() const { return read16(26); }
  std::size_t getHeaderLength() const { return HeaderLength; }
  std::set<IPv6Address> getSourceAddresses() const;
  void printImpl(std::ostream& os) const;
};

// The MLDv2 report's header.
class MLDv2ReportDecoder : public MLDMessageDecoder {
 public:
  using MLDMessageDecoder::MLDMessageDecoder;
  explicit MLDv2ReportDecoder(const MLDMessageDecoder& message) : MLDMessageDecoder(message) {}
  std::uint16_t getNumberOfMulticastAddressRecords() const { return read16(6); }
  void printImpl(std::ostream& os) const;
};

// The MLDv1 report and Done.
class MLDv2InteropDecoder : public MLDMessageDecoder {
 public:
  explicit MLDv2InteropDecoder(const MLDMessageDecoder& message) : MLDMessageDecoder(message) {}
  std::chrono::milliseconds getMaximumResponseDelay() const { return std::chrono::milliseconds(read16(4)); }
  void printImpl(std::ostream& os) const;
};

// The checks of each decoder in the order that decides the result; lengths are checked
// before anything that depends on them is read.
MLDValidationResult Validate(const MLDv2LegacyDecoder& decoder);
MLDValidationResult Validate(const MLDInteropListenerQueryDecoder& decoder);
MLDValidationResult Validate(const MLDv2ListenerQueryDecoder& decoder);
MLDValidationResult Validate(const MLDv2ReportDecoder& decoder);
MLDValidationResult Validate(const MLDv2InteropDecoder& decoder);

}  // namespace Stack
}  // namespace Calverin
