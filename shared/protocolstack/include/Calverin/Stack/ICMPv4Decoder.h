#pragma once

#include <Calverin/Stack/ICMPv4Type.h>
#include <Calverin/Stack/ICMPv4ValidationResult.h>
#include <Calverin/Stack/ReceivedBytes.h>

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <ostream>

namespace Calverin {
namespace Stack {

// A read-only view of a received ICMPv4 message (the IPv4 payload after reassembly). It owns
// nothing and is valid while the received bytes live. Header fields need validate() == Ok.
class ICMPv4Decoder {
 public:
  using TimePoint = std::chrono::system_clock::time_point;

  static constexpr std::size_t HeaderLength = 8;
  static constexpr std::uint8_t HighestKnownType = 41;

  ICMPv4Decoder(const std::uint8_t* data, std::size_t size, TimePoint receiveTime = TimePoint())
      : mData(data), mSize(size), mReceiveTime(receiveTime) {}
  explicit ICMPv4Decoder(const ReceivedData& received)
      : ICMPv4Decoder(GetReceivedBytes(received).data, GetReceivedBytes(received).length,
                      GetReceivedBytes(received).receiveTime) {}

  const std::uint8_t* data() const { return mData; }
  std::size_t size() const { return mSize; }
  TimePoint getReceiveTime() const { return mReceiveTime; }

  ICMPv4Type getType() const { return static_cast<ICMPv4Type>(mData[0]); }
  std::uint8_t getCode() const { return mData[1]; }
  std::uint16_t getChecksum() const { return read16(2); }
  // Bytes 4 to 7 whatever the type: the echo identifier and sequence number.
  ICMPv4Identifier getIdentifier() const { return read16(4); }
  ICMPv4SequenceNumber getSequenceNumber() const { return read16(6); }
  const std::uint8_t* getPayload() const { return mData + HeaderLength; }
  std::size_t getPayloadLength() const { return mSize - HeaderLength; }
  const std::uint8_t* end() const { return mData + mSize; }

  // Length, then type, then the checksum over the whole message; never throws.
  ICMPv4ValidationResult validate() const;
  // Type, code, checksum, identifier and sequence number, one decimal line each.
  void printImpl(std::ostream& os) const;

 private:
  std::uint16_t read16(std::size_t at) const { return std::uint16_t(mData[at] << 8 | mData[at + 1]); }

  const std::uint8_t* mData;
  std::size_t mSize;
  TimePoint mReceiveTime;
};

inline ICMPv4ValidationResult Validate(const ICMPv4Decoder& decoder) { return decoder.validate(); }

}  // namespace Stack
}  // namespace Calverin
