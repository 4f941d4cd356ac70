#pragma once

#include <Calverin/Stack/ReceivedBytes.h>

#include <cstdint>
#include <vector>

namespace Calverin {
namespace Stack {

// A view of received RTCP octets from the first packet of a compound to its end.
class RTCPDecoder {
 public:
  explicit RTCPDecoder(const ReceivedBytes& received)
      : mData(received.data), mSize(received.length), mReceiveTime(received.receiveTime) {}

  // At least 4 octets, version 2 and the packet's own length within the view; a refusal
  // logs its WARNING line.
  bool validate() const;
  // Appends one item per acceptable RTCP packet, each running to the compound's end; stops
  // at the first that fails validation.
  void getRTCPPackets(std::vector<ReceivedBytes>& out) const;

  const std::uint8_t* data() const { return mData; }
  std::uint64_t size() const { return mSize; }
  // The first packet's length in octets: (length field + 1) * 4.
  std::uint64_t packetLength() const { return (std::uint64_t(mData[2] << 8 | mData[3]) + 1) * 4; }

 private:
  const std::uint8_t* mData;
  std::uint64_t mSize;
  ReceivedBytes::TimePoint mReceiveTime;
};

}  // namespace Stack
}  // namespace Calverin
