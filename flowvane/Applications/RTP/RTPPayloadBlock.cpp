/*
 * Produces outbound RTP packets from one payload. The constructor prepares a 12-octet header once,
 * and each consume builds header, CSRCs, a payload slice and padding, then advances the stored
 * sequence number and timestamp. A block is exhausted after its passes over the payload, and the
 * caller moves on once consume returns false. Payload octets and the next timestamp are reported
 * into RTPOutboundResults.
 */
#include "Applications/RTP/RTPPayloadBlock.h"

#include "Applications/RTP/RTPOutboundResults.h"
#include "Applications/RTP/RTPPacket.h"

#include <Calverin/Stack/Packet.h>

#include <algorithm>
#include <cassert>
#include <cstring>
#include <stdexcept>

namespace Calverin {
namespace Stack {

namespace {
// The padding count is one octet: longer padding is cut to what it can describe.
constexpr std::uint32_t kMaxPadding = 255;
}  // namespace

RTPPayloadBlock::RTPPayloadBlock(std::vector<std::uint8_t> payload, std::uint32_t packetSize,
                                 std::uint32_t paddingSize, std::uint32_t payloadType, std::uint32_t initialTimestamp,
                                 std::uint32_t timestampIncrement, bool marker, std::uint32_t ssrc,
                                 const std::vector<std::uint32_t>& csrcs, std::uint64_t passes)
    : mPayload(std::move(payload)),
      mPacketSize(packetSize),
      mPaddingSize(std::min(paddingSize, kMaxPadding)),
      mTimestampIncrement(timestampIncrement),
      mRemainingPasses(passes) {
  // A zero size would give empty slices and spend a pass on each call without output.
  if (mPacketSize == 0) throw std::runtime_error("Packet size should not be zero.");
  if (mPayload.empty()) throw std::runtime_error("Payload should not empty.");
  for (std::uint32_t csrc : csrcs) mContributingSources.emplace_back(csrc);
  Packet header;
  // Only the fixed 12 octets are kept; the CSRCs are pushed separately onto each packet.
  MakeRTPPacket(header, mPaddingSize != 0, marker, static_cast<std::uint8_t>(payloadType), 0, 0, ssrc,
                mContributingSources);
  std::memcpy(mHeader, header.data(), 12);
  // The sequence number starts at 0, and the first packet carries initialTimestamp itself.
  Write32(mHeader + 4, initialTimestamp);
  assert(getSequenceNumber() == 0);
}

bool RTPPayloadBlock::consume(Packet& packet, RTPOutboundResults& results) {
  if (mRemainingPasses == 0) return false;
  // Empties any earlier content so that each call builds one packet from nothing.
  if (packet.getPacketBuffer()) packet.getPacketBuffer()->resize(0);
  const auto size = static_cast<std::uint32_t>(mPayload.size());
  // Slices are mPacketSize long, and the last of a pass may be shorter: 1000 octets at 400 give
  // 400, 400, 200, and then the next pass starts.
  std::uint32_t n = std::min(mPacketSize, size - mPayloadOffset);
  if (n == 0) {
    // A pass ends only on the call after its last slice; that call then starts the next pass or
    // ends the block.
    if (--mRemainingPasses == 0) return false;
    mPayloadOffset = 0;
    n = std::min(mPacketSize, size);
  }
  if (mPaddingSize != 0) {
    // Prepended first so that it ends up last. Its final octet carries the padding count, so 4
    // gives 00 00 00 04.
    std::uint8_t* padding = packet.prepend(mPaddingSize);
    std::memset(padding, 0, mPaddingSize);
    padding[mPaddingSize - 1] = static_cast<std::uint8_t>(mPaddingSize);
  }
  results.mPayloadOctets += n;
  packet.push_front(mPayload.data() + mPayloadOffset, n);
  for (auto csrc = mContributingSources.rbegin(); csrc != mContributingSources.rend(); ++csrc)
    packet.push_front(csrc->data(), 4);
  // The resulting layout is header, CSRCs, payload slice, padding.
  packet.push_front(mHeader, 12);
  mPayloadOffset += n;
  // Advanced after the copy, so results.mTimestamp holds what the next packet carries.
  const std::uint32_t timestamp = Read32(mHeader + 4) + mTimestampIncrement;
  Write32(mHeader + 4, timestamp);
  results.mTimestamp = timestamp;
  // The 16-bit sequence number wraps from 65535 to 0.
  Write16(mHeader + 2, static_cast<std::uint16_t>(getSequenceNumber() + 1));
  return true;
}

}  // namespace Stack
}  // namespace Calverin
