#pragma once

#include <cstdint>

namespace Calverin {
namespace Stack {

// The sender's counters of one RTP session.
struct RTPOutboundResults {
  std::int64_t mPackets = 0;         // made by the send loop, dropped ones included
  std::int64_t mDroppedPackets = 0;  // withheld by the loss emulation
  std::int64_t mPayloadOctets = 0;   // payload of the packets made (no headers, no padding)
  std::uint32_t mReserved = 0;
  std::uint32_t mCipherIndex = 0;    // the outbound IV index; nothing advances it
  std::uint64_t mTimestamp = 0;      // what the next packet of the last used block carries
};

}  // namespace Stack
}  // namespace Calverin
