#pragma once

#include <cstdint>

namespace Calverin {
namespace Stack {

// The DHCPv4 client's counters, never reset: times in nanoseconds since the Unix epoch
// (system clock), 0 until the event first happens. Stack thread only.
struct DHCPStats {
  struct Snapshot {
    std::int64_t mDiscoverTime = 0;  // last DISCOVER sent
    std::int64_t mOfferTime = 0;     // last valid OFFER received
    std::int64_t mRequestTime = 0;   // last REQUEST of the selecting exchange sent
    std::int64_t mAckTime = 0;       // last valid ACK received
    std::int64_t mReceived = 0;      // valid messages received
    std::int64_t mSent = 0;          // DISCOVER, REQUEST, RENEW, REBIND and RELEASE sent
  };

  Snapshot getSnapshot() const { return mStats; }

  Snapshot mStats;
};

}  // namespace Stack
}  // namespace Calverin
