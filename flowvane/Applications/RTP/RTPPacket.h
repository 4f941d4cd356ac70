#pragma once

#include "Applications/RTP/NetEncoded.h"

#include <cstdint>
#include <vector>

namespace Calverin {
namespace Stack {

class Packet;

// The optional RTP header extension: the profile-defined value and its 32-bit words.
struct RTPExtensionData {
  std::uint16_t mProfileDefined = 0;
  std::vector<NetEncoded<std::uint32_t>> mWords;
};

// Prepends the header extension (when it has words), the CSRCs and the 12-octet fixed RTP
// header (version 2) to what the packet already holds. The CSRC count field keeps the
// list's length modulo 16; callers keep lists at 15 or fewer.
void MakeRTPPacket(Packet& packet, bool padding, bool marker, std::uint8_t payloadType, std::uint16_t sequenceNumber,
                   std::uint32_t timestamp, std::uint32_t ssrc, const std::vector<NetEncoded<std::uint32_t>>& csrcs,
                   const RTPExtensionData& extension = RTPExtensionData());

}  // namespace Stack
}  // namespace Calverin
