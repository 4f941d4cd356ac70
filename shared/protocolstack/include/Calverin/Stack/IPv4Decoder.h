#pragma once

#include <Calverin/IPv4Address.h>
#include <Calverin/Stack/IPProtNum.h>
#include <Calverin/Stack/IPv4ValidationResult.h>
#include <Calverin/Stack/ReceivedBytes.h>

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <ostream>

namespace Calverin {
namespace Stack {

// A read-only view of one received IPv4 datagram: its first byte (the header), the bytes
// received and the receive time. Field accessors need the first 20 bytes; `validate` tells
// whether they, the options and the payload lie within the received bytes.
class IPv4Decoder {
 public:
  using TimePoint = std::chrono::system_clock::time_point;

  IPv4Decoder(const std::uint8_t* data, std::size_t length, TimePoint receiveTime = TimePoint())
      : mData(data), mLength(length), mReceiveTime(receiveTime) {}
  // Over the payload the layer below hands up.
  explicit IPv4Decoder(const ReceivedData& received)
      : IPv4Decoder(GetReceivedBytes(received).data, GetReceivedBytes(received).length,
                    GetReceivedBytes(received).receiveTime) {}

  const std::uint8_t* data() const { return mData; }
  std::size_t size() const { return mLength; }
  TimePoint getReceiveTime() const { return mReceiveTime; }

  std::uint8_t getVersion() const { return mData[0] >> 4; }
  // In bytes (the field counts 32-bit words).
  unsigned getHeaderLength() const { return (mData[0] & 0x0f) * 4u; }
  std::uint8_t getTypeOfService() const { return mData[1]; }
  std::uint16_t getTotalLength() const { return read16(2); }
  std::uint16_t getIdentification() const { return read16(4); }
  bool getReservedFlag() const { return mData[6] & 0x80; }
  bool getDontFragmentFlag() const { return mData[6] & 0x40; }
  bool getMoreFragmentsFlag() const { return mData[6] & 0x20; }
  // In bytes (the field counts 8-byte units).
  unsigned getFragmentOffset() const { return (read16(6) & 0x1fff) * 8u; }
  std::uint8_t getTimeToLive() const { return mData[8]; }
  IPProtNum getProtocol() const { return static_cast<IPProtNum>(mData[9]); }
  // The checksum field's two bytes read most significant first.
  std::uint16_t getChecksum() const { return read16(10); }
  IPv4Address getSource() const { return IPv4Address(mData[12], mData[13], mData[14], mData[15]); }
  IPv4Address getDestination() const { return IPv4Address(mData[16], mData[17], mData[18], mData[19]); }

  // A part of a larger datagram: more fragments follow or it does not start at offset 0.
  bool isFragment() const { return getMoreFragmentsFlag() || getFragmentOffset() != 0; }
  // The payload from the end of the header to the total length.
  const std::uint8_t* getPayloadData() const { return mData + getHeaderLength(); }
  std::size_t getPayloadLength() const { return getTotalLength() - getHeaderLength(); }

  // The receive checks in order: at least 20 bytes (BadHeaderLength), version 4 (BadVersion),
  // no fewer bytes than the total length (BadLength), a header length field of at least 5
  // whose header ends within the total length (BadHeaderLength), a correct checksum
  // over header and options (BadChecksum). Bytes beyond the total length are ignored.
  IPv4ValidationResult validate() const;

  // The header field by field, one line each.
  void printImpl(std::ostream& os) const;

 private:
  std::uint16_t read16(std::size_t at) const { return std::uint16_t(mData[at] << 8 | mData[at + 1]); }

  const std::uint8_t* mData;
  std::size_t mLength;
  TimePoint mReceiveTime;
};

// The payload (from the end of the header to the total length) with the receive time, for
// the layer above; the header must end within the received bytes.
inline ReceivedBytes GetPayload(const IPv4Decoder& decoder) {
  return ReceivedBytes(decoder.getPayloadData(), decoder.getPayloadLength(), decoder.getReceiveTime());
}

}  // namespace Stack
}  // namespace Calverin
