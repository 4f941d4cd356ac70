#pragma once

#include <Calverin/Stack/ReceivedBytes.h>

#include <chrono>
#include <cstddef>
#include <cstdint>

namespace Calverin {
namespace Stack {

// Why a received UDP datagram was refused.
enum class UDPError : int {
  Ok = 0,
  BadLength = 1,  // the length field exceeds the bytes available
  TooShort = 2,   // fewer than 8 bytes, or a length field below the header's 8
};

// A read-only view of a received UDP datagram: the first header byte, the bytes available
// from there on and the receive time. Header fields need at least 8 bytes (see Validate).
class UDPDecoder {
 public:
  using TimePoint = std::chrono::system_clock::time_point;

  UDPDecoder(const std::uint8_t* data, std::uint64_t size, TimePoint receiveTime)
      : mData(data), mSize(size), mReceiveTime(receiveTime) {}
  explicit UDPDecoder(const ReceivedData& received)
      : UDPDecoder(GetReceivedBytes(received).data, GetReceivedBytes(received).length,
                   GetReceivedBytes(received).receiveTime) {}

  const std::uint8_t* data() const { return mData; }
  std::uint64_t size() const { return mSize; }
  TimePoint getReceiveTime() const { return mReceiveTime; }

  std::uint16_t getSourcePort() const { return read16(0); }
  std::uint16_t getDestinationPort() const { return read16(2); }
  std::uint16_t getLength() const { return read16(4); }
  std::uint16_t getChecksum() const { return read16(6); }
  // The bytes behind the header, as many as the length field says (padding excluded).
  const std::uint8_t* getPayloadData() const { return mData + 8; }
  std::size_t getPayloadLength() const { return getLength() - 8u; }

 private:
  std::uint16_t read16(std::size_t at) const { return std::uint16_t(mData[at] << 8 | mData[at + 1]); }

  const std::uint8_t* mData;
  std::uint64_t mSize;
  TimePoint mReceiveTime;
};

// Ok when the header fits and its length field lies between 8 and the bytes available;
// a BadLength failure writes its WARNING line every time.
UDPError Validate(const UDPDecoder& decoder);

}  // namespace Stack
}  // namespace Calverin
