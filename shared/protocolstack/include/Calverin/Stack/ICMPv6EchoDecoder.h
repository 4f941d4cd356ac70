#pragma once

#include <Calverin/Stack/ICMPv6Type.h>
#include <Calverin/Stack/ReceivedBytes.h>

#include <chrono>
#include <cstddef>
#include <cstdint>

namespace Calverin {
namespace Stack {

// A read-only view of a received ICMPv6 message as the IPv6 layer hands it to the echo
// protocol; the IPv6 layer has checked its length and checksum. Valid while the bytes live.
class ICMPv6EchoDecoder {
 public:
  using TimePoint = std::chrono::system_clock::time_point;

  static constexpr std::size_t HeaderLength = 8;

  ICMPv6EchoDecoder(const std::uint8_t* data, std::size_t size, TimePoint receiveTime = TimePoint())
      : mData(data), mSize(size), mReceiveTime(receiveTime) {}
  explicit ICMPv6EchoDecoder(const ReceivedData& received)
      : ICMPv6EchoDecoder(GetReceivedBytes(received).data, GetReceivedBytes(received).length,
                          GetReceivedBytes(received).receiveTime) {}

  const std::uint8_t* data() const { return mData; }
  std::size_t size() const { return mSize; }
  TimePoint getReceiveTime() const { return mReceiveTime; }

  ICMPv6Type getType() const { return static_cast<ICMPv6Type>(mData[0]); }
  std::uint8_t getCode() const { return mData[1]; }
  std::uint16_t getChecksum() const { return read16(2); }
  bool isEcho() const { return getType() == ICMPv6Type::EchoRequest || getType() == ICMPv6Type::EchoReply; }
  // Echo messages only; any other type throws std::logic_error.
  std::uint16_t getIdentifier() const;
  std::uint16_t getSequenceNumber() const;
  const std::uint8_t* getPayload() const { return mData + HeaderLength; }
  std::size_t getPayloadLength() const { return mSize - HeaderLength; }

 private:
  std::uint16_t read16(std::size_t at) const { return std::uint16_t(mData[at] << 8 | mData[at + 1]); }

  const std::uint8_t* mData;
  std::size_t mSize;
  TimePoint mReceiveTime;
};

}  // namespace Stack
}  // namespace Calverin
