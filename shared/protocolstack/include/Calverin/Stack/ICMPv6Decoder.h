#pragma once

#include <Calverin/Stack/ICMPv6Header.h>
#include <Calverin/Stack/ICMPv6Type.h>
#include <Calverin/Stack/ReceivedBytes.h>

#include <chrono>
#include <cstddef>
#include <cstdint>

namespace Calverin {
namespace Stack {

// A read-only view of one received ICMPv6 message of any type. The accessors of the common
// header need its 4 bytes (size() >= sizeof(ICMPv6Header)); valid while the bytes live.
class ICMPv6Decoder {
 public:
  using TimePoint = std::chrono::system_clock::time_point;

  ICMPv6Decoder(const std::uint8_t* data, std::size_t size, TimePoint receiveTime = TimePoint())
      : mData(data), mSize(size), mReceiveTime(receiveTime) {}
  explicit ICMPv6Decoder(const ReceivedData& received)
      : ICMPv6Decoder(GetReceivedBytes(received).data, GetReceivedBytes(received).length,
                      GetReceivedBytes(received).receiveTime) {}

  const std::uint8_t* data() const { return mData; }
  std::size_t size() const { return mSize; }
  const std::uint8_t* end() const { return mData + mSize; }
  TimePoint getReceiveTime() const { return mReceiveTime; }

  ICMPv6Type getType() const { return static_cast<ICMPv6Type>(mData[0]); }
  std::uint8_t getCode() const { return mData[1]; }
  std::uint16_t getChecksum() const { return read16(2); }

 protected:
  std::uint16_t read16(std::size_t at) const { return std::uint16_t(mData[at] << 8 | mData[at + 1]); }

 private:
  const std::uint8_t* mData;
  std::size_t mSize;
  TimePoint mReceiveTime;
};

}  // namespace Stack
}  // namespace Calverin
