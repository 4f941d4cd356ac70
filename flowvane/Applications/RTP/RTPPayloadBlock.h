#pragma once

#include "Applications/RTP/NetEncoded.h"

#include <cstdint>
#include <vector>

namespace Calverin {
namespace Stack {

class Packet;
struct RTPOutboundResults;

// One configured stretch of outbound RTP: a payload cut into packets of a fixed size behind
// a prepared header whose sequence number and timestamp step from packet to packet, sent a
// given number of passes. Stack thread of the owning session only.
class RTPPayloadBlock {
 public:
  // std::runtime_error "Packet size should not be zero." or "Payload should not empty.".
  RTPPayloadBlock(std::vector<std::uint8_t> payload, std::uint32_t packetSize, std::uint32_t paddingSize,
                  std::uint32_t payloadType, std::uint32_t initialTimestamp, std::uint32_t timestampIncrement,
                  bool marker, std::uint32_t ssrc, const std::vector<std::uint32_t>& csrcs, std::uint64_t passes);

  // Fills the packet with the next RTP packet and returns true, or false once exhausted.
  bool consume(Packet& packet, RTPOutboundResults& results);

  std::uint16_t getSequenceNumber() const { return Read16(mHeader + 2); }

 private:
  std::uint8_t mHeader[12];
  std::vector<NetEncoded<std::uint32_t>> mContributingSources;
  std::vector<std::uint8_t> mPayload;
  std::uint32_t mPayloadOffset = 0;
  std::uint32_t mPacketSize;
  std::uint32_t mPaddingSize;
  std::uint32_t mTimestampIncrement;
  std::uint64_t mRemainingPasses;
};

}  // namespace Stack
}  // namespace Calverin
