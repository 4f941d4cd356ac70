#pragma once

#include "Applications/RTP/NetEncoded.h"

#include <cstddef>
#include <cstdint>

namespace Calverin {
namespace Stack {

// A read-only view of a received RTP packet and its receive time (ns since the epoch).
// Header fields need 12 octets; callers check the size first.
class RTPDecoder {
 public:
  RTPDecoder(const std::uint8_t* data, std::size_t size, std::int64_t receiveTimeNs)
      : mData(data), mSize(size), mReceiveTimeNs(receiveTimeNs) {}

  const std::uint8_t* data() const { return mData; }
  std::size_t size() const { return mSize; }
  std::int64_t getReceiveTimeNs() const { return mReceiveTimeNs; }

  unsigned getVersion() const { return mData[0] >> 6; }
  bool getPadding() const { return mData[0] & 0x20; }
  bool getExtension() const { return mData[0] & 0x10; }
  unsigned getCSRCCount() const { return mData[0] & 0x0F; }
  bool getMarker() const { return mData[1] & 0x80; }
  unsigned getPayloadType() const { return mData[1] & 0x7F; }
  std::uint16_t getSequenceNumber() const { return Read16(mData + 2); }
  std::uint32_t getTimestamp() const { return Read32(mData + 4); }
  std::uint32_t getSSRC() const { return Read32(mData + 8); }
  std::size_t getHeaderLength() const { return 12 + 4 * getCSRCCount(); }
  // The last octet when the padding bit is set, else 0.
  std::size_t getPaddingCount() const { return getPadding() && mSize ? mData[mSize - 1] : 0; }

 private:
  const std::uint8_t* mData;
  std::size_t mSize;
  std::int64_t mReceiveTimeNs;
};

}  // namespace Stack
}  // namespace Calverin
